/*
 * Converts timer events between separate values, the TimerEvent record and its eight wire bytes.
 * Encoding and decoding use the same byte order, and the checksum runs over the encoded form, so a
 * change of layout must be made in both directions.
 */
#include "link/timer_event.h"

#include "link/cp290.h"

namespace x10 {

TimerEvent make_timer_event(int mode, int days, int hour, int minute,
                            UnitMask units, int house, int level,
                            int function) {
  // Units 0x1040 split into 0x10 and 0x40. Level and function share a byte, so level 16 would wrap
  // to 0.
  return TimerEvent{static_cast<uint8_t>(mode),
                    static_cast<uint8_t>(days),
                    static_cast<uint8_t>(hour),
                    static_cast<uint8_t>(minute),
                    static_cast<uint8_t>(units >> 8),
                    static_cast<uint8_t>(units & 0xFF),
                    house_byte(house),
                    static_cast<uint8_t>(level * 16 + function)};
}

void encode_timer_event(const TimerEvent& e, uint8_t bytes[kTimerEventLength]) {
  bytes[0] = e.mode;
  bytes[1] = e.days;
  bytes[2] = e.hour;
  bytes[3] = e.minute;
  bytes[4] = e.units_1_8;
  bytes[5] = e.units_9_16;
  bytes[6] = e.house;
  bytes[7] = e.function;
}

TimerEvent decode_timer_event(const uint8_t b[kTimerEventLength]) {
  return TimerEvent{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
}

uint8_t timer_event_sum(const TimerEvent& event) {
  uint8_t bytes[kTimerEventLength];
  encode_timer_event(event, bytes);
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

}  // namespace x10
