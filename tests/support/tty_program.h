// A program run as a user runs it at a terminal: a pseudo-terminal is its
// controlling terminal and standard input, in cooked mode with echo, while
// its standard output and error go to files, so that the terminal's settings
// after the run can be compared with those before it. Every wait is bounded.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace x10test {

// The settings a login shell leaves on a terminal: line mode, echo, signals.
void set_cooked(termios& tio);
// True when the two settings are the same in every flag and control
// character; else false with what differs in difference.
bool same_terminal_settings(const termios& before, const termios& after,
                            std::string& difference);

struct TtyRun {
  int exit_code = -1;  // -1 when it did not exit by itself
  bool timed_out = false;
  int elapsed_ms = 0;
  std::string out, err;
  termios before{}, after{};  // the terminal's settings around the run
};

// Runs $X10_BIN_DIR/name with args on a new pty set cooked, with LC_ALL=C,
// X10COM1=device (absent_com_ports() for "" and for COM2) and
// X10_FAKE_TIME=fake_time. While it runs, during(pty,
// pid) is called every 20 ms until it returns true (it may type on the
// terminal, or take the device away); a program that outlives timeout_ms is
// killed.
TtyRun run_on_tty(
    const std::string& name, const std::vector<std::string>& args,
    const std::string& device, const std::string& fake_time, int timeout_ms,
    const std::function<bool(PtyPair&, int elapsed_ms)>& during = nullptr);

}  // namespace x10test
