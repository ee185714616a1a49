#include "link/date_text.h"

#include <cstdio>

namespace x10 {
namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed",
                                  "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const char* weekday_abbreviation(int tm_wday) {
  return tm_wday >= 0 && tm_wday < 7 ? kWeekdays[tm_wday] : "???";
}

const char* month_abbreviation(int tm_mon) {
  return tm_mon >= 0 && tm_mon < 12 ? kMonths[tm_mon] : "???";
}

std::string date_text(const std::tm& tm) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d",
                weekday_abbreviation(tm.tm_wday), month_abbreviation(tm.tm_mon),
                tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100,
                tm.tm_sec % 100, 1900 + tm.tm_year);
  return text;
}

}  // namespace x10
