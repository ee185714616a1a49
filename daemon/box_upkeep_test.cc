#include "daemon/box_upkeep.h"

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>

namespace cp290d {
namespace {

// wday 0 is Sunday.
struct tm host_at(int wday, int hour, int minute, int second = 0) {
  struct tm t {};
  std::tie(t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec) = std::tie(wday, hour, minute, second);
  return t;
}

TEST(BoxUpkeep, ClockDriftToTheMinuteWithinHalfAWeek) {
  struct Case {
    int minutes, hours, day_bit;  // the box: day bit 1 Monday .. 64 Sunday
    struct tm host;
    int drift;
  } cases[] = {
      {30, 17, 2, host_at(2, 17, 30, 59), 0},      // Tuesday, same minute
      {32, 17, 2, host_at(2, 17, 30), 120},        // box ahead
      {59, 23, 64, host_at(1, 0, 1), -120},        // box Sunday 23:59, host Monday 00:01
      {1, 0, 1, host_at(0, 23, 59), 120},          // box Monday 00:01, host Sunday 23:59
      {0, 12, 8, host_at(1, 12, 0), 3 * 86400},    // Thursday against Monday
      {0, 12, 16, host_at(1, 12, 0), -3 * 86400},  // Friday against Monday: the shorter way
  };
  for (const Case& c : cases)
    EXPECT_EQ(clock_drift_seconds(c.minutes, c.hours, c.day_bit, c.host), c.drift)
        << c.hours << ":" << c.minutes << " day " << c.day_bit;
}

TEST(BoxUpkeep, SetClockRequestFromTheHostsTime) {
  // Tuesday 17:30: minutes, hours, day bit 2, checksum.
  Request r = set_clock_request(host_at(2, 17, 30, 45));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x1E, 0x11, 0x02, 0x31}));
  EXPECT_EQ(set_clock_request(host_at(0, 0, 0)).data, (std::vector<uint8_t>{0, 0, 64, 64}));
}

TEST(BoxUpkeep, SetClockWaitsForTheNextSecondZero) {
  struct tm local = host_at(2, 0, 25);
  local.tm_mday = 23, local.tm_mon = 5, local.tm_year = 126, local.tm_isdst = -1;
  const int64_t minute_ms = int64_t(mktime(&local)) * 1000;  // 00:25:00 local
  struct Case {
    int64_t after_ms;
    int64_t wait_ms;
  } cases[] = {
      {56250, 3750},  // pressed at 00:25:56.250
      {59999, 1},
      {1000, 59000},
      {0, 0},         // in second 0: at once
      {400, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ms_to_second_zero(minute_ms + c.after_ms), c.wait_ms) << c.after_ms;
}

}  // namespace
}  // namespace cp290d
