// Any program (the broker, its command-line clients, a shell) run in the
// background with standard output and error appended to files. Every wait
// is bounded; one still running when its object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace x10test {

class ChildProcess {
 public:
  // program: a path, or a name looked up in /usr/bin, /usr/sbin,
  // /usr/local/bin and /usr/local/sbin. It gets this process's environment
  // with the NAME=VALUE entries of env over it; output and error are
  // appended to the files.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env = {});
  bool started() const { return process_.started(); }
  pid_t pid() const { return process_.pid(); }
  // Whether it still runs after waiting up to timeout_ms for its end.
  bool running(int timeout_ms = 0) { return process_.running(timeout_ms); }
  // Sends the signal and waits up to timeout_ms (then SIGKILL): the exit
  // code, or -1 when it ended by a signal. Idempotent.
  int stop(int signal_number, int timeout_ms = 5000) {
    return process_.stop(signal_number, timeout_ms);
  }

 private:
  Process process_;
};

}  // namespace x10test
