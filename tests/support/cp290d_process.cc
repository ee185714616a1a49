#include "tests/support/cp290d_process.h"

#include "tests/support/harness.h"

namespace x10test {

Cp290dProcess::Cp290dProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& env)
    : log_path_(dir_.file("cp290d.log")),
      err_path_(dir_.file("cp290d.err")),
      process_(
          bin_dir() + "/cp290d",
          [&] {
            std::vector<std::string> all = {"--log", dir_.file("cp290d.log")};
            all.insert(all.end(), args.begin(), args.end());
            return all;
          }(),
          dir_.file("cp290d.out"), dir_.file("cp290d.err"), env) {}

bool Cp290dProcess::wait_for_log(const std::string& text, int timeout_ms,
                                 int times) const {
  return wait_for_text(log_path_, text, timeout_ms, times);
}

std::string Cp290dProcess::log() const { return read_file(log_path_); }
std::string Cp290dProcess::err() const { return read_file(err_path_); }

}  // namespace x10test
