// The eight-byte record of one timer event, the same in a download and in an
// upload, and its reading as the fields the programs work with.
#pragma once

#include <cstdint>

namespace x10 {

using UnitMask = uint16_t;  // unit n is bit 16 - n; 0xFFFF all units

constexpr int kTimerEventLength = 8;

struct TimerEvent {
  uint8_t mode;
  uint8_t days;
  uint8_t hour;
  uint8_t minute;
  uint8_t units_1_8;
  uint8_t units_9_16;
  uint8_t house;     // house-code table byte
  uint8_t function;  // level * 16 + function code

  UnitMask units() const {
    return static_cast<UnitMask>(units_1_8 << 8 | units_9_16);
  }
  int function_code() const { return function & 0x0F; }
  int level() const { return function >> 4; }
  bool operator==(const TimerEvent&) const = default;
};

// The record of an event; house is the index 0..15, the values are cut to
// their bytes as the wire carries them.
TimerEvent make_timer_event(int mode, int days, int hour, int minute,
                            UnitMask units, int house, int level, int function);
// The record's bytes in wire order, and back.
void encode_timer_event(const TimerEvent& event,
                        uint8_t bytes[kTimerEventLength]);
TimerEvent decode_timer_event(const uint8_t bytes[kTimerEventLength]);
// Sum of the record's bytes modulo 256, as the checksums count it.
uint8_t timer_event_sum(const TimerEvent& event);

}  // namespace x10
