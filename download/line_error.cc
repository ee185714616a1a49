#include "download/line_error.h"

#include "download/run_state.h"
#include "link/console.h"
#include "pc/pc.h"

namespace korvand {

void report_line_error(const char* line, const char* message,
                       const char* detail) {
  run_state.run_status = 4;
  pc::printf("\n** %s\n", line ? line : "");
  pc::printf("** %s\n", message ? message : "");
  pc::printf("** %s\n", detail ? detail : "");
  if (!run_state.quiet_mode) x10::beep(220, 20);
}

}  // namespace korvand
