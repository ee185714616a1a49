#include "tests/support/tty_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/harness.h"

namespace x10test {

namespace {

// Only what the program needs, and the sanitizers' settings.
std::vector<std::string> tty_environment(const std::string& device, const std::string& fake_time) {
  std::vector<std::string> env = {"LC_ALL=C", "TERM=vt100", "X10_FAKE_TIME=" + fake_time};
  if (!device.empty()) env.push_back("X10COM1=" + device);
  for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

void set_cooked(termios& tio) {
  tio.c_iflag = BRKINT | ICRNL | IXON;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

bool same_terminal_settings(const termios& before, const termios& after,
                            std::string& difference) {
  difference.clear();
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    if (a != b) difference += std::string(name) + " " + std::to_string(a) + " became " +
                              std::to_string(b) + "; ";
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i])
      difference += "c_cc[" + std::to_string(i) + "] " + std::to_string(before.c_cc[i]) +
                    " became " + std::to_string(after.c_cc[i]) + "; ";
  }
  return difference.empty();
}

TtyRun run_on_tty(const std::string& name, const std::vector<std::string>& args,
                  const std::string& device, const std::string& fake_time, int timeout_ms,
                  const std::function<bool(PtyPair&, int elapsed_ms)>& during) {
  TtyRun run;
  PtyPair pty;
  TempDir dir;
  if (!pty.ok()) {
    run.err = pty.error();
    return run;
  }
  int user = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (user < 0) return run;
  tcgetattr(user, &run.before);
  set_cooked(run.before);
  tcsetattr(user, TCSANOW, &run.before);
  tcgetattr(user, &run.before);

  // A new session whose first terminal opened becomes its controlling one.
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, pty.slave_path().c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  const std::string program = bin_dir() + "/" + name;
  std::vector<std::string> env = tty_environment(device, fake_time);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())}, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    run.err = program + ": " + std::strerror(spawned);
    ::close(user);
    return run;
  }

  const auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [&start] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  };
  bool done_during = !during;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    int elapsed = elapsed_ms();
    if (elapsed >= timeout_ms) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (!done_during) done_during = during(pty, elapsed);
    pty.read_until_quiet(20, 20);  // a pause; what it writes on the terminal is not kept
  }
  run.elapsed_ms = elapsed_ms();
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  tcgetattr(user, &run.after);
  ::close(user);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace x10test
