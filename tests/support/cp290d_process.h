// cp290d's end-to-end tests: any program (cp290d, the broker, its command
// line clients) run in the background with standard output and error in
// files, and cp290d itself with its log. Every wait is bounded; what is
// still running when its object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace x10test {

// Until the file holds text `times` times or timeout_ms has passed.
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms,
                   int times = 1);
int count_text(const std::string& haystack, const std::string& needle);

class ChildProcess {
 public:
  // program: a path, or a name looked up in PATH and then /usr/sbin.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& out_path, const std::string& err_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // Sends the signal and waits up to timeout_ms (then SIGKILL): the exit
  // code, or -1 when it ended by a signal. Idempotent.
  int stop(int signal_number, int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// cp290d with --log into its own directory and the given arguments.
class Cp290dProcess {
 public:
  explicit Cp290dProcess(const std::vector<std::string>& args);
  bool wait_for_log(const std::string& text, int timeout_ms = 5000, int times = 1) const;
  std::string log() const;
  std::string err() const;
  ChildProcess& process() { return process_; }

 private:
  TempDir dir_;
  std::string log_path_, err_path_;
  ChildProcess process_;
};

}  // namespace x10test
