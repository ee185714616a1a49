/*
 * Checks the clock text helpers mostly through tables of inputs and expected results, with one
 * loop per table that labels a failing row with its input. The tests share no state, so their
 * order does not matter. Times pass through reference parameters that the helpers overwrite, so
 * the loops work on fresh copies of each row.
 */
#include "link/clock_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace x10 {
namespace {

TEST(TimeHelpers, ParseTime) {
  struct Case {
    const char* text;
    int result;
    // Rows with result 0 omit these: "24:00" may overwrite the caller's values while "12345" must
    // not, so no one expectation fits them.
    int hours = 0, minutes = 0;  // when result is 1
  };
  // clang-format off
  const Case cases[] = {
      {"7:05", 1, 7, 5},   {"0705", 1, 7, 5}, {"705", 1, 7, 5},   {"17:30", 1, 17, 30},
      {"0:00", 1, 0, 0},   {"23:59", 1, 23, 59}, {"24:00", 0},    {"12:60", 0},
      {"7:5", 0},          {"12345", 0},      {":30", 0},         {"", 0},
      {"ab:cd", 0},        {"12:3", 0},       {"1:2:34", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The colon is removed in place, so the literal needs a writable copy; the longest row,
    // "1:2:34", fits easily.
    char text[16];
    std::snprintf(text, sizeof text, "%s", c.text);
    // -5 is no valid hour or minute, so "0:00" passes only if both values are really written.
    int hours = -5, minutes = -5;
    EXPECT_EQ(parse_time(text, hours, minutes), c.result);
    if (c.result == 1) {
      EXPECT_EQ(hours, c.hours);
      EXPECT_EQ(minutes, c.minutes);
    }
  }
}

TEST(TimeHelpers, ParseTimeLeavesValuesAloneOnWrongLength) {
  char text[] = "12345";
  int hours = 3, minutes = 4;
  EXPECT_EQ(parse_time(text, hours, minutes), 0);
  EXPECT_EQ(hours, 3);
  EXPECT_EQ(minutes, 4);
}

// Going below zero borrows hours: 0:00 less 1441 minutes is -25 hours and 59 minutes, which wraps
// to 23:59.
TEST(TimeHelpers, AddTimeCarriesAndWraps) {
  struct Case {
    int add_hours, add_minutes, hours, minutes;
    int want_hours, want_minutes;
  };
  // clang-format off
  const Case cases[] = {
      {0, 20, 23, 50, 0, 10},   {0, -20, 0, 10, 23, 50},  {30, 0, 10, 0, 16, 0},
      {0, 0, 12, 34, 12, 34},   {0, 60, 23, 0, 0, 0},     {0, -60, 0, 0, 23, 0},
      {-48, -1, 0, 0, 23, 59},  {0, 1500, 0, 0, 1, 0},    {0, -1441, 0, 0, 23, 59},
  };
  // clang-format on
  for (const Case& c : cases) {
    int hours = c.hours, minutes = c.minutes;
    add_time(c.add_hours, c.add_minutes, hours, minutes);
    EXPECT_EQ(hours, c.want_hours) << c.hours << ":" << c.minutes << " + "
                                   << c.add_hours << ":" << c.add_minutes;
    EXPECT_EQ(minutes, c.want_minutes) << c.hours << ":" << c.minutes << " + "
                                       << c.add_hours << ":" << c.add_minutes;
  }
}

// Only whole names or exactly three letters match, so "Mo", "mond" and "sun " with its trailing
// space all give 0.
TEST(TimeHelpers, ParseDayName) {
  struct Case {
    const char* text;
    int day;
  };
  // clang-format off
  const Case cases[] = {
      {"MON", 1},      {"Monday", 1}, {"mOnDaY", 1}, {"tue", 2},     {"Wednesday", 4},
      {"THU", 8},      {"friday", 16}, {"Sat", 32},  {"SUNDAY", 64}, {"Mo", 0},
      {"weekdays", 0}, {"", 0},       {"mond", 0},   {"sun ", 0},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(parse_day_name(c.text), c.day) << c.text;
}

// 3 sets two day bits and 128 is a single bit past Sunday, so both are unknown; the cut shortens
// the question marks too.
TEST(TimeHelpers, DayName) {
  struct Case {
    int day, length;
    const char* name;
  };
  // clang-format off
  const Case cases[] = {
      {8, 0, "Thursday"}, {8, 3, "Thu"},     {3, 0, "??????"}, {3, 3, "???"},
      {0, 0, "??????"},   {64, 0, "Sunday"}, {4, 3, "Wed"},    {1, 20, "Monday"},
      {128, 0, "??????"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The std::string makes this compare characters; two const char* would compare addresses.
    EXPECT_EQ(std::string(day_name(c.day, c.length)), c.name)
        << c.day << "/" << c.length;
  }
}

TEST(TimeHelpers, FormatTime) {
  struct Case {
    int hours, minutes;
    const char* text;
  };
  // 61:61 passes through unchanged because formatting does no range check.
  const Case cases[] = {
      {7, 5, "07:05"},    {17, 30, "17:30"}, {0, 0, "00:00"},
      {100, 7, "100:07"}, {61, 61, "61:61"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(format_time(c.hours, c.minutes)), c.text);
}

}  // namespace
}  // namespace x10
