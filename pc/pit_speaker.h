// The speaker: PIT channel 2 and the system port whose timer 2 gate and
// speaker data bits switch the tone. A tone lasts from both bits set until
// either is cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/machine.h"

namespace pc {

class PitSpeaker {
 public:
  // The PIT's ports: counters 0, 1, 2, then the control word.
  static constexpr uint16_t kCounter0Port = 0x40, kCounter2Port = 0x42,
                            kControlPort = 0x43;
  // Control word: channel in bits 7-6, access in bits 5-4 (latch, low byte,
  // high byte, low then high).
  static constexpr int kChannelShift = 6, kAccessShift = 4, kSpeakerChannel = 2;
  static constexpr uint8_t kAccessLatch = 0, kAccessLow = 1, kAccessLowHigh = 3;
  // System port B; a tone sounds while both its gate and data bits are set.
  static constexpr uint16_t kSystemPort = 0x61;
  static constexpr uint8_t kTimer2Gate = 0x01, kSpeakerData = 0x02;
  // The PIT's input clock. Channel 0 counts down from 65536 for each BIOS
  // tick: 1193180 / 65536, about 18.2 ticks a second.
  static constexpr unsigned kTimerHz = 1193180;
  static constexpr unsigned kTickCount = 65536;

  uint8_t read(uint16_t port) const;
  void write(uint16_t port, uint8_t value, int64_t now_ms);

  // Called when a tone starts (a real run rings the terminal bell).
  void set_tone_callback(std::function<void(unsigned frequency)> callback);
  const std::vector<Tone>& tones() const { return tones_; }

 private:
  std::function<void(unsigned)> tone_callback_;
  std::vector<Tone> tones_;
  uint8_t system_port_ = 0;
  uint8_t access_ = kAccessLowHigh;
  bool next_low_ = true;  // position in a low/high pair
  uint16_t count_ = 0;
  bool sounding_ = false;
  Tone current_{};
};

}  // namespace pc
