// KORVAND's run state: global for the whole run and shared by include
// files. Flags are 0 or 1.
#pragma once

#include <cstdint>

#include "download/macro_table.h"

namespace korvand {

constexpr const char* kVersion = "3.00";
constexpr int16_t kDebugOutput = 241;  // -d

struct RunState {
  int16_t append_mode = 0;
  int16_t base_house_code = 0;  // 0..15 for A..P
  int16_t com_port = 0;         // 0 not given, 1, 2
  int16_t debug_state = 0;
  int16_t clock_query = 0;
  int16_t set_dos_clock = 0;
  int16_t set_cp290_clock = 0;
  int16_t wait_for_second = 0;
  int16_t test_run = 0;
  int16_t quiet_mode = 0;
  // -u: timer events are held and only what differs from the box is sent.
  int16_t update_mode = 0;
  int16_t event_count = 0;
  int16_t current_house_code = 0;
  int16_t base_pending = 1;
  int16_t latitude = 0;
  int16_t longitude = 0;
  int16_t event_limit = 128;
  int16_t eval_mode = 1;
  int16_t fuzzy_length = 0;
  int16_t run_status = 0;
  // 1 once a timer event download failed: the run ends with status 3.
  int16_t download_failed = 0;
  // 1 once a line's last event, judged after the line, failed with the
  // device gone: the next event ends the run.
  int16_t link_lost = 0;
  int16_t exit_status = 0;
  MacroTable macros;
};

extern RunState run_state;

// Debug output is written exactly when debug_state is 241.
inline bool debug_output() { return run_state.debug_state == kDebugOutput; }
// Progress marks exactly when debug_state is 0 and quiet mode is off.
inline bool progress_marks() {
  return run_state.debug_state == 0 && !run_state.quiet_mode;
}

// Everything back to the initialisers above, macros included (a new run, or
// a test).
void reset_run_state();

}  // namespace korvand
