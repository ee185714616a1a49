// A suite program left running in the background, for tests that watch its
// output as it comes and end it with a signal (VIRSAK runs until a key or a
// signal stops it). Standard input is /dev/null, or a terminal that is then
// also the program's controlling terminal. Every wait is bounded; the
// destructor kills a program that is still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace x10test {

class BackgroundProgram {
 public:
  // Starts $X10_BIN_DIR/name with args, its environment as run_program
  // gives it (X10COM unset, LC_ALL=C, options.device as X10COM1,
  // options.fake_time, options.env). terminal: a tty path for the
  // controlling terminal, also standard input unless input_at_end; "" for
  // none, standard input then /dev/null.
  BackgroundProgram(const std::string& name, const std::vector<std::string>& args,
                    const RunOptions& options, const std::string& terminal = "",
                    bool input_at_end = false);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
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
  int exit_code() const { return exit_code_; }

 private:
  void read_available(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  int exit_code_ = -1;
};

}  // namespace x10test
