// A program run in-process against the simulated box on the
// virtual clock, for KORVAND's update tests and the uploader's round trips.
#pragma once

#include <functional>
#include <string>

#include "link/link.h"
#include "link/serial.h"
#include "pc/program.h"
#include "tests/support/sim_peer.h"
#include "tests/support/test_pc.h"

namespace x10test {

// Runs body on a fresh test PC at local_time whose COM1 is box; its exit
// code, with its standard output in output. The box's clock starts a minute
// away from its next boundary, so that no timer event fires a report into
// the replies.
inline int on_box(SimPeer& box, const std::function<int()>& body,
                  std::string& output,
                  const char* local_time = "1996-03-05 07:45:30") {
  TestPc pc(local_time);
  box.set_clock(pc.machine.clock().monotonic_ms(), {1, 0, 0, 1});
  pc.machine.set_line(1, pc::make_peer_line(box, pc.machine.clock()));
  x10::reset_link();
  x10::reset_serial_driver();
  int code = pc::call_program(body);
  output = pc.output();
  return code;
}

}  // namespace x10test
