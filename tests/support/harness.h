// End-to-end test support: the stand-in CP290 (cp290sim) as a process on a
// pseudo-terminal, the suite's programs as subprocesses pointed at it, and a
// raw client for hand-made frames. Every wait is bounded; a program that
// outlives its timeout is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {

// Where the built programs are: $X10_BIN_DIR (ctest sets it).
std::string bin_dir();

std::string read_file(const std::string& path);  // "" when missing
// How many times needle stands in haystack, not overlapping.
int count_text(const std::string& haystack, const std::string& needle);
// Until the file holds text `times` times or timeout_ms has passed.
bool wait_for_text(const std::string& path, const std::string& text,
                   int timeout_ms, int times = 1);
// How many used slots a cp290sim state file lists ("slot N ..." lines).
int count_slot_lines(const std::string& state);

// cp290sim running on a new pty, logging to a file of its own.
class Simulator {
 public:
  // Starts cp290sim with --log and, when state_path is not empty, --state,
  // then the extra arguments; waits (bounded) for its "X10COM1=" line.
  explicit Simulator(std::vector<std::string> args = {},
                     std::string state_path = "");
  ~Simulator();  // stops it
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool ok() const { return !device_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& device() const { return device_; }  // the pty's path
  std::string log() const { return read_file(log_path_); }
  std::string state() const { return read_file(state_path_); }
  // Waits until the log holds text (at most timeout_ms).
  bool wait_for_log(const std::string& text, int timeout_ms = 3000) const;
  // SIGTERM, then waits up to 5 s (SIGKILL after that); the exit status
  // (-1 killed or not running). Idempotent.
  int stop();
  pid_t pid() const { return process_.pid(); }

 private:
  TempDir dir_;
  std::string log_path_, state_path_, device_, error_;
  Process process_;
};

struct RunOptions {
  bool has_input = false;  // else standard input is /dev/null
  std::string input;
  // Always set (an empty value gives the default): no program run from a
  // test may reach the host clock.
  std::string fake_time = "1996-03-05 07:45:30";
  std::string device;            // X10COM1; "" for a file not there
  std::vector<std::string> env;  // more NAME=VALUE entries
  int timeout_ms = 30000;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed
  bool timed_out = false;
  std::string out, err;
};

// X10COM1 and X10COM2 for a program a test runs without naming its
// devices: files that are not there, in a folder of this test process's
// own, so that nothing a test runs reaches the machine's /dev/ttyS0 or
// /dev/ttyS1.
std::vector<std::string> absent_com_ports();

// The environment a suite program runs with in a test: this process's
// without X10COM, LANG and LC_CTYPE, then LC_ALL=C, absent_com_ports(),
// options.device as X10COM1, X10_FAKE_TIME and the entries of options.env.
std::vector<std::string> suite_environment(const RunOptions& options);

// Runs $X10_BIN_DIR/name with args in suite_environment(options).
RunResult run_program(const std::string& name,
                      const std::vector<std::string>& args,
                      const RunOptions& options);

// A raw, bounded client of the simulator's pty, for hand-made frames.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path);
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool send(const std::vector<uint8_t>& bytes);
  // Up to count bytes, waiting at most timeout_ms in all.
  std::vector<uint8_t> read(size_t count, int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace x10test
