// The PC's date as the programs write it: English weekday and month names
// whatever the locale (event files compare against them), and the C
// library's date text.
#pragma once

#include <ctime>
#include <string>

namespace x10 {

const char* weekday_abbreviation(
    int tm_wday);  // "Sun".."Sat"; "???" outside 0..6
const char* month_abbreviation(
    int tm_mon);  // "Jan".."Dec"; "???" outside 0..11

// "Www Mmm dd hh:mm:ss yyyy", the day of the month with a leading zero
// ("Tue Mar 05 07:45:30 1996"); no line end.
std::string date_text(const std::tm& tm);

}  // namespace x10
