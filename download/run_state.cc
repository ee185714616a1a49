/*
 * Defines the one global run_state and resets it by whole-object assignment.
 */
#include "download/run_state.h"

namespace korvand {

RunState run_state;

void reset_run_state() { run_state = RunState{}; }

}  // namespace korvand
