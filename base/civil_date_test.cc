#include "base/civil_date.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CivilDate, DaysFromCivil) {
  const struct {
    int64_t year;
    int month, day;
    int64_t days;
  } cases[] = {{1970, 1, 1, 0},         {1969, 12, 31, -1},
               {2000, 2, 29, 11016},    {2000, 3, 1, 11017},
               {1900, 3, 1, -25508},    {2026, 12, 26, 20813},
               {9999, 12, 31, 2932896}, {1, 1, 1, -719162}};
  for (const auto& c : cases)
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month;
}

// The box's week: Monday is day 0 and bit 1, Sunday day 6 and bit 64.
TEST(CivilDate, MondayBasedDay) {
  const struct {
    int mday, wday;
  } cases[] = {{4, 1}, {9, 6}, {10, 0}};  // 2027-01-04 was a Monday
  const int expected[] = {0, 5, 6};
  for (int i = 0; i < 3; ++i) {
    struct tm t {};
    t.tm_year = 2027 - 1900;
    t.tm_mday = cases[i].mday;
    t.tm_isdst = -1;
    ASSERT_NE(mktime(&t), time_t(-1));
    EXPECT_EQ(t.tm_wday, cases[i].wday);
    EXPECT_EQ(monday_based_day(t), expected[i]) << cases[i].mday;
  }
}

}  // namespace
}  // namespace base
