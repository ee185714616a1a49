#include "tests/support/tty_program.h"

#include <fcntl.h>
#include <signal.h>

#include <cstdlib>

#include "tests/support/harness.h"
#include "tests/support/host_clock.h"
#include "tests/support/process.h"

namespace x10test {

namespace {

// Only what the program needs, and the sanitizers' settings.
std::vector<std::string> tty_environment(const std::string& device,
                                         const std::string& fake_time) {
  std::vector<std::string> env = {"LC_ALL=C", "TERM=vt100",
                                  "X10_FAKE_TIME=" + fake_time};
  for (const std::string& entry : absent_com_ports()) set_variable(env, entry);
  if (!device.empty()) set_variable(env, "X10COM1=" + device);
  for (const char* name :
       {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

void set_cooked(termios& tio) {
  tio.c_iflag = BRKINT | ICRNL | IXON;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag =
      ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

bool same_terminal_settings(const termios& before, const termios& after,
                            std::string& difference) {
  difference.clear();
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b)
      difference += std::string(name) + " " + std::to_string(a) + " became " +
                    std::to_string(b) + "; ";
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i])
      difference += "c_cc[" + std::to_string(i) + "] " +
                    std::to_string(before.c_cc[i]) + " became " +
                    std::to_string(after.c_cc[i]) + "; ";
  }
  return difference.empty();
}

TtyRun run_on_tty(const std::string& name, const std::vector<std::string>& args,
                  const std::string& device, const std::string& fake_time,
                  int timeout_ms,
                  const std::function<bool(PtyPair&, int elapsed_ms)>& during) {
  TtyRun run;
  PtyPair pty;
  TempDir dir;
  if (!pty.ok()) {
    run.err = pty.error();
    return run;
  }
  Descriptor user = open_descriptor(pty.slave_path(), O_RDWR | O_NOCTTY);
  if (!user.ok()) return run;
  tcgetattr(user.get(), &run.before);
  set_cooked(run.before);
  tcsetattr(user.get(), TCSANOW, &run.before);
  tcgetattr(user.get(), &run.before);

  // Its controlling terminal in a session of its own, and standard input;
  // the descriptors are the child's alone once it runs.
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  Process process;
  {
    Descriptor terminal = open_descriptor(pty.slave_path(), O_RDWR | O_NOCTTY);
    Descriptor out = open_descriptor(out_path, O_WRONLY | O_CREAT | O_TRUNC);
    Descriptor err = open_descriptor(err_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!terminal.ok() || !out.ok() || !err.ok()) {
      run.err = "cannot open the terminal or the output files in " + dir.path();
      return run;
    }
    Launch launch{bin_dir() + "/" + name, args,
                  tty_environment(device, fake_time)};
    launch.terminal = launch.in = terminal.get();
    launch.out = out.get();
    launch.err = err.get();
    if (!process.start(launch)) {
      run.err = process.error();
      return run;
    }
  }

  const int64_t start = host_ms();
  auto elapsed_ms = [start] { return static_cast<int>(host_ms() - start); };
  bool done_during = !during;
  auto meanwhile = [&] {
    if (!done_during) done_during = during(pty, elapsed_ms());
    pty.read_until_quiet(
        20, 20);  // a pause; what it writes on the terminal is not kept
  };
  if (process.running(timeout_ms, meanwhile)) {
    run.timed_out = true;
    process.stop(SIGKILL);
  }
  run.elapsed_ms = elapsed_ms();
  if (!run.timed_out) run.exit_code = process.exit_code();
  tcgetattr(user.get(), &run.after);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace x10test
