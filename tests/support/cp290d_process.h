// cp290d run in the background for its end-to-end tests, with --log into a
// directory of its own; its output and error go to files there.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace x10test {

// cp290d with --log into its own directory and the given arguments (and
// environment entries, such as X10_FAKE_TIME for its clock).
class Cp290dProcess {
 public:
  explicit Cp290dProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
  bool wait_for_log(const std::string& text, int timeout_ms = 5000,
                    int times = 1) const;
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
