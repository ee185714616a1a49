#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/host_clock.h"
#include "tests/support/leftovers.h"

extern char** environ;

namespace x10test {

namespace {

bool named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() &&
         entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

// In the child: fd as the standard stream target (kept across exec).
void place(int fd, int target) {
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

// The mount points to make read-only for Launch::writable_only, from
// /proc/self/mountinfo: all that are writable but those under /dev, /proc
// and /sys.
std::vector<std::string> mounts_to_freeze() {
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, options;
    if (!(fields >> id >> parent >> numbers >> root >> point >> options))
      continue;
    if (options == "ro" || options.rfind("ro,", 0) == 0) continue;
    // Octal escapes (\040 for a blank) as the kernel writes them.
    std::string path;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        path +=
            static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        path += point[i];
      }
    }
    bool system = false;
    for (const char* top : {"/dev", "/proc", "/sys"}) {
      std::string t = top;
      if (path == t || path.rfind(t + "/", 0) == 0) system = true;
    }
    if (!system) points.push_back(path);
  }
  return points;
}

}  // namespace

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> found;
#ifdef X10_TEST_EMULATOR
    std::string text = X10_TEST_EMULATOR;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = std::min(text.find('|', start), text.size());
      if (end > start) found.push_back(text.substr(start, end - start));
    }
#endif
    return found;
  }();
  return words;
}

std::vector<std::string> program_words(const std::string& path) {
  std::vector<std::string> words = emulator();
  words.push_back(path);
  return words;
}

std::string shell_command(const std::string& path) {
  std::string command;
  for (const std::string& word : program_words(path)) {
    if (!command.empty()) command += ' ';
    command += word;
  }
  return command;
}

std::string process_name(const std::string& program) {
  if (emulator().empty()) return program;
  const std::string& path = emulator().front();
  return path.substr(path.rfind('/') + 1).substr(0, 15);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  return env;
}

void set_variable(std::vector<std::string>& env, const std::string& entry) {
  drop_variable(env, entry.substr(0, entry.find('=')));
  env.push_back(entry);
}

void drop_variable(std::vector<std::string>& env, const std::string& name) {
  std::erase_if(env,
                [&](const std::string& entry) { return named(entry, name); });
}

// ---- Descriptors and pipes ----------------------------------------------------

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor open_descriptor(const std::string& path, int flags) {
  return Descriptor(::open(path.c_str(), flags | O_CLOEXEC, 0644));
}

OutputPipe::OutputPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  made_ = true;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  fcntl(read_fd_, F_SETFL, O_NONBLOCK);
}

OutputPipe::~OutputPipe() {
  close_write_end();
  if (read_fd_ >= 0) ::close(read_fd_);
}

void OutputPipe::close_write_end() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

bool OutputPipe::read(int timeout_ms) {
  if (read_fd_ < 0) {  // nothing more can come: just the pause
    pause_ms(timeout_ms);
    return false;
  }
  pollfd p{read_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
  if (n > 0) {
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    ::close(read_fd_);
    read_fd_ = -1;
  }
  return false;
}

const std::string& OutputPipe::drain() {
  while (read(0)) {
  }
  return text_;
}

// ---- Process ------------------------------------------------------------------

Process::~Process() {
  if (pid_ > 0) stop(SIGKILL);
}

bool Process::start(const Launch& launch) {
  if (started_) {
    error_ = launch.program + ": started once already";
    return false;
  }
  Descriptor null = open_descriptor("/dev/null", O_RDWR);
  int in = launch.in >= 0 ? launch.in : null.get();
  int out = launch.out >= 0 ? launch.out : null.get();
  int err = launch.err >= 0 ? launch.err : null.get();
  int report[2];  // the child's errno when exec fails; closed by a good exec
  if (in < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0) {
    error_ = launch.program + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& a : launch.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The same, run by the emulator, for when the kernel cannot run it.
  std::vector<char*> emulated;
  for (const std::string& word : emulator())
    emulated.push_back(const_cast<char*>(word.c_str()));
  emulated.insert(emulated.end(), argv.begin(), argv.end());
  for (const std::string& e : launch.env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const bool sandbox = !launch.writable_only.empty() && geteuid() == 0;
  const std::vector<std::string> frozen =
      sandbox ? mounts_to_freeze() : std::vector<std::string>{};

  pid_t pid = fork();
  if (pid == 0) {  // only async-signal-safe calls from here to exec
    if (sandbox && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(launch.writable_only.c_str(), launch.writable_only.c_str(),
              nullptr, MS_BIND | MS_REC, nullptr) == 0) {
      for (const std::string& point : frozen)
        mount(nullptr, point.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr);
    }
    if (launch.own_session || launch.terminal >= 0) setsid();
    if (launch.terminal >= 0) ioctl(launch.terminal, TIOCSCTTY, 0);
    place(in, 0);
    place(out, 1);
    place(err, 2);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != report[1]) close(fd);
    execve(launch.program.c_str(), argv.data(), envp.data());
    if (errno == ENOEXEC && emulated.size() > argv.size())
      execve(emulated[0], emulated.data(), envp.data());
    int failure = errno;
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    return false;
  }
  pid_ = pid;
  guard_process(pid);
  int failure = 0;
  pollfd p{report[0], POLLIN, 0};
  bool failed =
      poll(&p, 1, 5000) > 0 && ::read(report[0], &failure, sizeof failure) ==
                                   static_cast<ssize_t>(sizeof failure);
  ::close(report[0]);
  if (failed) {
    error_ = launch.program + ": " + std::strerror(failure);
    running(5000);
    return false;
  }
  started_ = true;
  return true;
}

bool Process::running(int timeout_ms, const std::function<void()>& pause) {
  if (pid_ <= 0) return false;
  int64_t end = host_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      release_process(pid_);
      pid_ = -1;
      return false;
    }
    if (r < 0 && errno != EINTR) {  // not ours to wait for
      release_process(pid_);
      pid_ = -1;
      return false;
    }
    if (host_ms() >= end) return true;
    if (pause)
      pause();
    else
      pause_ms(10);
  }
}

int Process::stop(int signal_number, int timeout_ms,
                  const std::function<void()>& pause) {
  if (!running()) return exit_code_;
  kill(pid_, signal_number);
  if (running(timeout_ms, pause)) {
    kill(pid_, SIGKILL);
    running(5000, pause);
    exit_code_ = -1;
  }
  return exit_code_;
}

}  // namespace x10test
