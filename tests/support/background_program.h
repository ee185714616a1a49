// A suite program left running in the background, for tests that watch its
// output as it comes and end it with a signal (VIRSAK runs until a key or a
// signal stops it). Standard input is /dev/null, or a terminal that is then
// also the program's controlling terminal. Every wait is bounded; the
// destructor kills a program that is still running.
#pragma once

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/process.h"

namespace x10test {

class BackgroundProgram {
 public:
  // Starts $X10_BIN_DIR/name with args in suite_environment(options), its
  // standard error /dev/null. terminal: a tty path for the controlling
  // terminal, also standard input unless input_at_end; "" for none,
  // standard input then /dev/null.
  BackgroundProgram(const std::string& name,
                    const std::vector<std::string>& args,
                    const RunOptions& options, const std::string& terminal = "",
                    bool input_at_end = false);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return process_.started(); }
  pid_t pid() const { return process_.pid(); }
  // Standard output so far.
  const std::string& out();
  // Waits until standard output holds text (at most timeout_ms).
  bool wait_for_output(const std::string& text, int timeout_ms);
  // Whether it is still running after waiting up to timeout_ms for an end.
  bool running(int timeout_ms = 0);
  // Sends the signal and waits up to timeout_ms: the exit code, or -1 when
  // it ended by a signal or did not end (then it is killed).
  int stop(int signal_number, int timeout_ms = 5000);
  // How it ended, once it has: the exit code, -1 by a signal.
  int exit_code() const { return process_.exit_code(); }

 private:
  OutputPipe out_;
  Process process_;
};

}  // namespace x10test
