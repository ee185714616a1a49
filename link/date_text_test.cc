#include "link/date_text.h"

#include <gtest/gtest.h>

namespace x10 {
namespace {

std::tm make_tm(int year, int month, int day, int wday, int hour, int minute,
                int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_wday = wday;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

TEST(DateText, TwoDigitDayAndFixedEnglishNames) {
  struct Case {
    std::tm tm;
    const char* text;
  };
  const Case cases[] = {
      {make_tm(1996, 3, 5, 2, 7, 45, 30), "Tue Mar 05 07:45:30 1996"},
      {make_tm(1991, 12, 21, 6, 10, 45, 0), "Sat Dec 21 10:45:00 1991"},
      {make_tm(2026, 1, 1, 4, 0, 0, 9), "Thu Jan 01 00:00:09 2026"},
      {make_tm(2000, 13, 9, 7, 23, 59, 59), "??? ??? 09 23:59:59 2000"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.tm), c.text);
}

}  // namespace
}  // namespace x10
