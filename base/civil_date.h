// Dates as the box counts them: its week starts on Monday. No clock here;
// the caller passes the date in.
#pragma once

#include <cstdint>
#include <ctime>

namespace base {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (month 1..12, day 1..31).
int64_t days_from_civil(int64_t year, int month, int day);

// The day number of a broken-down date (its year, month and day).
inline int64_t day_number(const struct tm& t) {
  return days_from_civil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// The day of the week of t, 0 Monday .. 6 Sunday: the box's day bit is
// 1 << monday_based_day(t).
inline int monday_based_day(const struct tm& t) { return (t.tm_wday + 6) % 7; }

}  // namespace base
