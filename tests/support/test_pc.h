// The stand-in PC for in-process tests: a virtual clock at a chosen local
// time, a scripted peer on COM1, captured output (code page 437 bytes as
// they are) and empty standard input unless a test gives some. The machine
// is the current one while the TestPc lives. Link state is the test's own
// business (x10::reset_link, x10::reset_serial_driver).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "pc/machine.h"
#include "tests/support/scripted_peer.h"

namespace x10test {

struct TestPc {
  explicit TestPc(const char* local_time = "1996-03-05 07:45:30");

  pc::Machine machine;
  ScriptedPeer peer;

  std::string output();           // standard output so far, taken
  std::string errors();           // standard error lines so far, taken
  void input(std::string bytes);  // all of standard input

 private:
  pc::MachineScope scope_;
};

// A host line whose device cannot be opened, for the absent-port paths.
std::unique_ptr<pc::HostLine> make_unopenable_line(std::string name,
                                                   std::string reason);

// A forked child's wait status (a machine in a process of its own, ended by
// a signal), waited for at most about five seconds and then killed.
int wait_child(pid_t pid);

}  // namespace x10test
