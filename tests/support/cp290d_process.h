// cp290d's end-to-end tests: any program (cp290d, the broker, its command
// line clients) run in the background with standard output and error in
// files, and cp290d itself with its log. Every wait is bounded; what is
// still running when its object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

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

// cp290d with --log into its own directory and the given arguments (and
// environment entries, such as X10_FAKE_TIME for its clock).
class Cp290dProcess {
 public:
  explicit Cp290dProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
  bool wait_for_log(const std::string& text, int timeout_ms = 5000, int times = 1) const;
  std::string log() const;
  std::string err() const;
  const std::string& log_path() const { return log_path_; }
  ChildProcess& process() { return process_; }

 private:
  TempDir dir_;
  std::string log_path_, err_path_;
  ChildProcess process_;
};

}  // namespace x10test
