/*
 * Starts a program in a session of its own with a small environment, gathers its output through a
 * non-blocking pipe and ends it when it runs too long. start() forks and sets the limit; from then
 * on the caller runs readable() when fd() has data and advance() when next_deadline_ms() has come.
 * Both work on result_, which advance() hands over once the child is collected. While pid_ is
 * above zero a child is still to be collected, and start() refuses another.
 */
#include "daemon/schedule_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace cp290d {

namespace {

// The daemon's environment that the program is given too: the time zone
// and the test clock, so that its constants are the daemon's local time.
constexpr const char* kPassed[] = {"TZ", "X10_FAKE_TIME"};
constexpr int64_t kReapEveryMs = 20;

void write_all(int fd, const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const UpdateCommand& command, char* const* argv,
                             char* const* envp, int out) {
  // The signal mask and ignored signals outlive execve, so both are reset; a SIGTERM blocked or
  // ignored in the daemon would otherwise not stop the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
  setsid();  // no terminal; its group is stopped as one
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  closefrom(3);  // the box's device, the ports, the broker's socket
  if (chdir(command.folder.c_str()) != 0) {
    write_all(2, "cp290d: cannot enter the schedule folder\n");
    _exit(127);
  }
  execve(command.program.c_str(), argv, envp);
  write_all(2, "cp290d: cannot run ");
  write_all(2, command.program.c_str());
  write_all(2, ": ");
  write_all(2, strerror(errno));
  write_all(2, "\n");
  _exit(127);
}

}  // namespace

UpdateRun::~UpdateRun() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    // A second at most, then it is killed.
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    // The kill also reaches members of the group that outlived the child. If the loop above has
    // collected the child already, this waitpid() fails at once and does not block.
    if (kill(-pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  }
  close_output();
}

bool UpdateRun::start(const UpdateCommand& command, int64_t now_ms,
                      std::string& error) {
  if (pid_ > 0) {
    error = "a run is going";
    return false;
  }
  if (access(command.program.c_str(), X_OK) != 0) {
    error = command.program + ": " + std::strerror(errno);
    return false;
  }
  // Everything the child needs, made before fork.
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env{"X10COM1=" + command.port, "LC_ALL=C.UTF-8"};
  for (const char* name : kPassed)
    if (const char* value = getenv(name))
      env.push_back(std::string(name) + "=" + value);
  // The pointers aim into args and env, so they are taken once both are complete: a later
  // push_back could move the strings.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return false;
  }
  // The child does not come back from here. The parent then closes its own write end, for while it
  // held that open readable() would never see the output end.
  if (pid == 0) exec_child(command, argv.data(), envp.data(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  result_ = UpdateRunResult{};
  limit_at_ms_ = now_ms + command.limit_ms;
  kill_at_ms_ = reap_at_ms_ = -1;
  return true;
}

void UpdateRun::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

void UpdateRun::readable() {
  char buffer[4096];
  while (out_ >= 0) {
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close_output();
      return;
    }
    // Bytes past the limit are still read, or the child would block on a full pipe. With 65000
    // bytes kept, a read of 4096 finds room for 536 and adds 3560 to dropped.
    size_t room = kOutputLimit - result_.output.size();
    size_t taken = std::min(room, size_t(n));
    result_.output.append(buffer, taken);
    result_.dropped += size_t(n) - taken;
  }
}

int64_t UpdateRun::next_deadline_ms() const {
  if (pid_ <= 0) return -1;
  int64_t bound = kill_at_ms_ >= 0 ? kill_at_ms_ : limit_at_ms_;
  // Its output ended: its exit is looked for at once, then every few ms.
  if (out_ < 0) return reap_at_ms_ < 0 ? 0 : std::min(reap_at_ms_, bound);
  return bound;
}

bool UpdateRun::advance(int64_t now_ms, UpdateRunResult& result) {
  if (pid_ <= 0) return false;
  if (kill_at_ms_ < 0 && now_ms >= limit_at_ms_) {
    result_.stopped = true;
    kill(-pid_, SIGTERM);
    kill_at_ms_ = now_ms + kKillAfterMs;
  } else if (kill_at_ms_ >= 0 && now_ms >= kill_at_ms_) {
    kill(-pid_, SIGKILL);
    // Moved on by another 5000 ms, so that next_deadline_ms() does not stay in the past while the
    // killed child is uncollected.
    kill_at_ms_ = now_ms + kKillAfterMs;
  }
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0 || (done < 0 && errno == EINTR)) {
    if (out_ < 0) reap_at_ms_ = now_ms + kReapEveryMs;
    return false;
  }
  // What it wrote last is in the pipe still.
  readable();
  close_output();
  pid_ = -1;
  // When waitpid() failed neither field is set: exit_code stays -1 and signal 0.
  if (done > 0 && WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  if (done > 0 && WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  result = std::move(result_);
  result_ = UpdateRunResult{};
  return true;
}

}  // namespace cp290d
