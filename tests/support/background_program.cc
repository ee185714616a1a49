#include "tests/support/background_program.h"

#include <fcntl.h>
#include <signal.h>

#include "tests/support/host_clock.h"

namespace x10test {

BackgroundProgram::BackgroundProgram(const std::string& name,
                                     const std::vector<std::string>& args,
                                     const RunOptions& options,
                                     const std::string& terminal,
                                     bool input_at_end) {
  if (!out_.ok()) return;
  Descriptor tty;
  if (!terminal.empty()) {
    tty = open_descriptor(terminal, O_RDWR | O_NOCTTY);
    if (!tty.ok()) return;
  }
  Launch launch{bin_dir() + "/" + name, args, suite_environment(options)};
  launch.terminal = tty.get();
  if (!input_at_end) launch.in = tty.get();
  launch.out = out_.write_end();
  process_.start(launch);
  out_.close_write_end();
}

BackgroundProgram::~BackgroundProgram() { stop(SIGKILL); }

const std::string& BackgroundProgram::out() { return out_.drain(); }

bool BackgroundProgram::wait_for_output(const std::string& text,
                                        int timeout_ms) {
  int64_t end = host_ms() + timeout_ms;
  while (out().find(text) == std::string::npos) {
    int64_t left = end - host_ms();
    if (left <= 0 || out_.ended()) return false;
    out_.read(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

bool BackgroundProgram::running(int timeout_ms) {
  bool still = process_.running(timeout_ms, [this] { out_.read(10); });
  if (!still) out();
  return still;
}

int BackgroundProgram::stop(int signal_number, int timeout_ms) {
  int code =
      process_.stop(signal_number, timeout_ms, [this] { out_.read(10); });
  out();
  return code;
}

}  // namespace x10test
