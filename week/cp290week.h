// cp290week: a chart of the week the box will switch, from an event file
// (run through KORVAND's engine for a date, as a test run) or from the box's
// own event table. An extension of the suite: it changes nothing the six
// programs do.
#pragma once

#include <string>
#include <vector>

namespace week {

constexpr const char* kVersion = "1.00";

// args: the arguments after the program name. Result: the exit status: 0
// the chart was written; 1 a command-line error; 2 a file did not read or
// the chart could not be written; 3 the box's table did not come; 4 the
// event file had line errors (the chart is written all the same).
int cp290week_run(const std::vector<std::string>& args);

// Days since 1970-01-01 of a date "YYYY-MM-DD"; false when the text is not
// a date of the calendar.
bool parse_date(const std::string& text, long& days);

}  // namespace week
