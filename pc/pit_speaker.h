// The speaker: PIT channel 2 (0x42, control 0x43) and the system port 0x61
// whose bits 0 (timer 2 gate) and 1 (speaker data) switch the tone. A tone
// lasts from both bits set until either is cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/machine.h"

namespace pc {

class PitSpeaker {
 public:
  static constexpr unsigned kTimerHz = 1193180;

  uint8_t read(uint16_t port) const;
  void write(uint16_t port, uint8_t value, int64_t now_ms);

  // Called when a tone starts (a real run rings the terminal bell).
  void set_tone_callback(std::function<void(unsigned frequency)> callback);
  const std::vector<Tone>& tones() const { return tones_; }
  bool sounding() const { return sounding_; }

 private:
  std::function<void(unsigned)> tone_callback_;
  std::vector<Tone> tones_;
  uint8_t port61_ = 0;
  uint8_t access_ = 3;    // 1 low byte, 2 high byte, 3 low then high
  bool next_low_ = true;  // position in a low/high pair
  uint16_t count_ = 0;
  bool sounding_ = false;
  Tone current_{};
};

}  // namespace pc
