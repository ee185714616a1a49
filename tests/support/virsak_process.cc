#include "tests/support/virsak_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/host_clock.h"

namespace x10test {
namespace {


// In the child, before exec: the environment the suite's tests give.
void set_child_environment(const RunOptions& options) {
  for (const char* name : {"X10COM", "X10COM1", "X10COM2", "LANG", "LC_CTYPE"}) unsetenv(name);
  setenv("LC_ALL", "C", 1);
  if (!options.device.empty()) setenv("X10COM1", options.device.c_str(), 1);
  setenv("X10_FAKE_TIME", options.fake_time.empty() ? RunOptions().fake_time.c_str()
                                                    : options.fake_time.c_str(), 1);
  for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& name,
                                     const std::vector<std::string>& args,
                                     const RunOptions& options, const std::string& terminal,
                                     bool input_at_end) {
  int out[2];
  if (pipe(out) != 0) return;
  std::string program = bin_dir() + "/" + name;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    int tty = terminal.empty() ? -1 : open(terminal.c_str(), O_RDWR);
    if (tty >= 0) ioctl(tty, TIOCSCTTY, 0);
    int in = tty >= 0 && !input_at_end ? tty : open("/dev/null", O_RDONLY);
    if (in < 0 || (!terminal.empty() && tty < 0)) _exit(127);
    int err = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    set_child_environment(options);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  out_fd_ = out[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) stop(SIGKILL);
  if (out_fd_ >= 0) close(out_fd_);
}

void BackgroundProgram::read_available(int timeout_ms) {
  if (out_fd_ < 0) {  // nothing more can come: just the pause
    timespec pause{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    return;
  }
  pollfd p{out_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
  if (n > 0) {
    out_.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

const std::string& BackgroundProgram::out() {
  for (std::size_t before = ~std::size_t{0}; before != out_.size() && out_fd_ >= 0;) {
    before = out_.size();
    read_available(0);
  }
  return out_;
}

bool BackgroundProgram::wait_for_output(const std::string& text, int timeout_ms) {
  long long end = host_ms() + timeout_ms;
  while (out().find(text) == std::string::npos) {
    long long left = end - host_ms();
    if (left <= 0 || out_fd_ < 0) return false;
    read_available(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

bool BackgroundProgram::running(int timeout_ms) {
  if (pid_ <= 0) return false;
  long long end = host_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      out();
      return false;
    }
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      return false;
    }
    if (host_ms() >= end) return true;
    read_available(10);
  }
}

int BackgroundProgram::stop(int signal_number, int timeout_ms) {
  if (pid_ <= 0) return exit_code_;
  kill(pid_, signal_number);
  if (running(timeout_ms)) {
    kill(pid_, SIGKILL);
    running(5000);
    exit_code_ = -1;
  }
  return exit_code_;
}

}  // namespace x10test
