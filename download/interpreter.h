// The statement interpreter: carries out one event file line by line. Each
// line goes through symbol processing, then its tokens are checked in a fixed
// order (conditions and loops, statements, event words) and at the end of the
// line its events are downloaded. include calls it again on another file.
//
// The values shared by all files of a run (house and base house code,
// event_count, base_pending, the macro table, latitude, longitude, the event
// limit) are the run state, korvand::run_state.
#pragma once

#include <string_view>

#include "download/text_source.h"

namespace korvand {

constexpr int kConditionLevels = 64;
// Include files nested deeper than this are refused with a line error, so a
// file that includes itself ends instead of exhausting open files.
constexpr int kMaxIncludeDepth = 16;
constexpr int kTokenLength = 127;

// source: the file, read with the DOS text rules; include files are opened
// with open_text_source. Result: run_status (0 or 4) at the end of the file;
// the value of an exit statement; 3 after a failed base house code download;
// or an included file's result that was neither 0 nor 4. include_depth: 0
// for the file named on the command line. name: the file's name in warnings.
int interpret_file(TextSource& source, int include_depth = 0,
                   std::string_view name = "");

}  // namespace korvand
