// One run of KORVAND's update mode as a child process of cp290d: the
// program with its arguments in a folder, COM1 the daemon's own port, no
// terminal and no input, its standard output and error kept up to a bound
// and its run time bounded (then it is stopped, SIGTERM and then SIGKILL).
// Time is passed in; the loop reads fd() and wakes at next_deadline_ms().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cp290d {

struct UpdateCommand {
  std::string program;  // an absolute path
  std::vector<std::string> args;
  std::string folder;  // its working folder: includes are found there
  std::string port;    // COM1's device: X10COM1
  int64_t limit_ms = 0;
};

struct UpdateRunResult {
  int exit_code = -1;    // -1: it did not exit by itself
  int signal = 0;        // the signal that ended it, 0 none
  bool stopped = false;  // at the time limit
  std::string output;    // standard output and error, up to kOutputLimit
  size_t dropped = 0;    // bytes past the limit, read and thrown away
};

class UpdateRun {
 public:
  static constexpr size_t kOutputLimit = 64 * 1024;
  // How long a stopped run has after SIGTERM before SIGKILL.
  static constexpr int64_t kKillAfterMs = 5000;

  UpdateRun() = default;
  // A run still going is stopped and waited for.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // False with error when it could not be started (then nothing runs).
  bool start(const UpdateCommand& command, int64_t now_ms, std::string& error);
  bool running() const { return pid_ > 0; }
  // Its output, -1 once that has ended.
  int fd() const { return out_; }
  void readable();
  // -1 when nothing is due.
  int64_t next_deadline_ms() const;
  // Stops a run past its limit and collects one that has ended: true once,
  // with result, when it has.
  bool advance(int64_t now_ms, UpdateRunResult& result);

 private:
  void close_output();

  pid_t pid_ = -1;
  int out_ = -1;
  int64_t limit_at_ms_ = -1, kill_at_ms_ = -1;
  // Its output has ended: its exit is looked for this often until it comes.
  int64_t reap_at_ms_ = -1;
  UpdateRunResult result_;
};

}  // namespace cp290d
