#include "pc/pit_speaker.h"

#include <utility>

namespace pc {

uint8_t PitSpeaker::read(uint16_t port) const {
  if (port == kSystemPort) return system_port_;
  if (port == kCounter2Port) return static_cast<uint8_t>(count_ & 0xFF);
  return 0;
}

void PitSpeaker::set_tone_callback(std::function<void(unsigned)> callback) {
  tone_callback_ = std::move(callback);
}

void PitSpeaker::write(uint16_t port, uint8_t value, int64_t now_ms) {
  switch (port) {
    case kControlPort: {
      // Only channel 2 is modelled; a latch command is ignored.
      uint8_t access = (value >> kAccessShift) & 3;
      if ((value >> kChannelShift) == kSpeakerChannel &&
          access != kAccessLatch) {
        access_ = access;
        next_low_ = true;
      }
      return;
    }
    case kCounter2Port:
      if (access_ == kAccessLow || (access_ == kAccessLowHigh && next_low_)) {
        count_ = static_cast<uint16_t>((count_ & 0xFF00) | value);
        if (access_ == kAccessLowHigh) next_low_ = false;
      } else {
        count_ = static_cast<uint16_t>((count_ & 0x00FF) | (value << 8));
        next_low_ = true;
      }
      return;
    case kSystemPort: {
      constexpr uint8_t kTone = kTimer2Gate | kSpeakerData;
      bool on = (value & kTone) == kTone;
      system_port_ = value;
      if (on && !sounding_) {
        sounding_ = true;
        current_ = Tone{count_, count_ ? kTimerHz / count_ : 0, now_ms, 0};
        if (tone_callback_) tone_callback_(current_.frequency);
      } else if (!on && sounding_) {
        sounding_ = false;
        current_.duration_ms = now_ms - current_.start_ms;
        tones_.push_back(current_);
      }
      return;
    }
    default: return;
  }
}

}  // namespace pc
