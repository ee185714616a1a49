/*
 * Checks one event from its values to wire bytes, checksum and back, then the mapping between
 * house letters, indexes and table bytes that the record depends on.
 */
#include "link/timer_event.h"

#include <gtest/gtest.h>

#include "link/cp290.h"

namespace x10 {
namespace {

TEST(TimerEvent, WireBytesAndFieldsBothWays) {
  // House J, units 4 and 10, on at 17:30, normal, every day.
  TimerEvent event =
      make_timer_event(kNormal, kEveryDay, 17, 30, 0x1040, 9, 0, kOn);
  uint8_t bytes[kTimerEventLength];
  encode_timer_event(event, bytes);
  const uint8_t expected[kTimerEventLength] = {0x08, 0x7F, 0x11, 0x1E,
                                               0x10, 0x40, 0xF0, 0x02};
  for (int i = 0; i < kTimerEventLength; ++i)
    EXPECT_EQ(bytes[i], expected[i]) << i;
  // The bytes add up to 0x1F8, of which the low eight bits are kept.
  EXPECT_EQ(timer_event_sum(event), 0xF8);

  TimerEvent back = decode_timer_event(bytes);
  EXPECT_EQ(back, event);
  EXPECT_EQ(back.units(), 0x1040);
  EXPECT_EQ(back.function_code(), kOn);
  EXPECT_EQ(back.level(), 0);
  EXPECT_EQ(house_letter(back.house), 'J');

  TimerEvent dim = make_timer_event(kSecurity, 0, 0, 0, 0xFFFF, 12, 15, kDim);
  EXPECT_EQ(dim.function, 0xF5);
  EXPECT_EQ(dim.level(), 15);
  EXPECT_EQ(dim.function_code(), kDim);
  EXPECT_EQ(dim.units(), 0xFFFF);
  // A zero byte is a real house, so it cannot stand for a missing one.
  EXPECT_EQ(dim.house, 0x00);  // house M
}

TEST(TimerEvent, HouseLettersBothWays) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(house_index('A' + i), i);
    EXPECT_EQ(house_index('a' + i), i);
    EXPECT_EQ(house_letter(house_byte(i)), 'A' + i);
    // Only the high four bits name the house; the low four may hold a function code.
    EXPECT_EQ(house_letter(static_cast<uint8_t>(house_byte(i) | 0x0F)),
              'A' + i);
  }
  for (int outside : {int('Q'), int('q'), int('1'), int('@'), 0}) {
    // No particular error value is promised, only an index outside 0..15.
    int index = house_index(outside);
    EXPECT_TRUE(index < 0 || index > 15) << outside;
  }
}

}  // namespace
}  // namespace x10
