// The single report of an event file line KORVAND could not take whole: the
// line, what was wrong and the word concerned, then a beep. The run goes on;
// its status becomes 4 (line errors).
#pragma once

namespace korvand {

// Sets run_status to 4, prints the three lines (null as empty), beeps unless
// quiet.
void report_line_error(const char* line, const char* message,
                       const char* detail);

}  // namespace korvand
