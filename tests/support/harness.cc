#include "tests/support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/host_clock.h"

extern char** environ;

namespace x10test {

namespace {


void pause_ms(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Waits for the child up to timeout_ms; true with its status when it ended.
bool wait_child(pid_t pid, int timeout_ms, int& status) {
  int64_t end = host_ms() + timeout_ms;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (host_ms() >= end) return false;
    pause_ms(10);
  }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  const char* dropped[] = {"X10COM=", "X10COM1=", "X10COM2=", "X10_FAKE_TIME=", "LC_ALL=",
                           "LANG=", "LC_CTYPE="};
  for (char** e = environ; *e; ++e) {
    bool drop = false;
    for (const char* d : dropped) drop = drop || std::strncmp(*e, d, std::strlen(d)) == 0;
    if (!drop) env.push_back(*e);
  }
  env.push_back("LC_ALL=C");
  if (!options.device.empty()) env.push_back("X10COM1=" + options.device);
  env.push_back("X10_FAKE_TIME=" +
                 (options.fake_time.empty() ? RunOptions().fake_time : options.fake_time));
  for (const std::string& e : options.env) env.push_back(e);
  return env;
}

// fork and exec with the given pipes as standard input, output and error.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int in_fd, int out_fd, int err_fd) {
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    setsid();  // no controlling terminal: keys come from standard input
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string bin_dir() {
  const char* dir = std::getenv("X10_BIN_DIR");
  return dir && *dir ? dir : ".";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

int count_slot_lines(const std::string& state) {
  int count = 0;
  for (std::size_t at = state.find("\nslot "); at != std::string::npos;
       at = state.find("\nslot ", at + 1))
    ++count;
  return count;
}

// ---- Simulator --------------------------------------------------------------

Simulator::Simulator(std::vector<std::string> args, std::string state_path)
    : log_path_(dir_.file("cp290sim.log")), state_path_(std::move(state_path)) {
  std::vector<std::string> all = {"--log", log_path_};
  if (!state_path_.empty()) {
    all.push_back("--state");
    all.push_back(state_path_);
  }
  all.insert(all.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) != 0) {
    error_ = "pipe failed";
    return;
  }
  int null_fd = open("/dev/null", O_RDWR);
  std::string err_path = dir_.file("cp290sim.err");
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_ = spawn(bin_dir() + "/cp290sim", all, child_environment(RunOptions()), null_fd, out[1],
               err_fd < 0 ? null_fd : err_fd);
  close(out[1]);
  close(null_fd);
  if (err_fd >= 0) close(err_fd);

  // The first line of standard output, within 5 s.
  std::string line;
  int64_t end = host_ms() + 5000;
  while (line.find('\n') == std::string::npos && host_ms() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, int(end - host_ms())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, size_t(n));
  }
  close(out[0]);
  const std::string prefix = "X10COM1=";
  size_t newline = line.find('\n');
  if (line.compare(0, prefix.size(), prefix) == 0 && newline != std::string::npos) {
    device_ = line.substr(prefix.size(), newline - prefix.size());
  } else {
    error_ = "cp290sim gave no X10COM1 line: '" + line + "' " + read_file(err_path);
    stop();
  }
}

Simulator::~Simulator() { stop(); }

bool Simulator::wait_for_log(const std::string& text, int timeout_ms) const {
  int64_t end = host_ms() + timeout_ms;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (host_ms() >= end) return false;
    pause_ms(20);
  }
}

int Simulator::stop() {
  if (pid_ <= 0) return status_;
  int status = 0;
  kill(pid_, SIGTERM);
  if (wait_child(pid_, 5000, status)) {
    status_ = exit_code_of(status);
  } else {
    kill(pid_, SIGKILL);
    wait_child(pid_, 5000, status);
    status_ = -1;
  }
  pid_ = -1;
  return status_;
}

// ---- Programs -----------------------------------------------------------------

RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunResult result;
  int in[2] = {-1, -1}, out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return result;
  int in_fd;
  if (options.has_input) {
    if (pipe(in) != 0) return result;
    in_fd = in[0];
  } else {
    in_fd = open("/dev/null", O_RDONLY);
  }
  pid_t pid = spawn(bin_dir() + "/" + name, args, child_environment(options), in_fd, out[1],
                    err[1]);
  close(in_fd);
  close(out[1]);
  close(err[1]);
  int in_write = options.has_input ? in[1] : -1;
  if (in_write >= 0) fcntl(in_write, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (in_write >= 0 && options.input.empty()) {
    close(in_write);
    in_write = -1;
  }

  int64_t end = host_ms() + options.timeout_ms;
  bool out_open = true, err_open = true;
  signal(SIGPIPE, SIG_IGN);
  while ((out_open || err_open) && host_ms() < end) {
    pollfd p[3];
    int n = 0, out_i = -1, err_i = -1, in_i = -1;
    if (out_open) p[out_i = n++] = {out[0], POLLIN, 0};
    if (err_open) p[err_i = n++] = {err[0], POLLIN, 0};
    if (in_write >= 0) p[in_i = n++] = {in_write, POLLOUT, 0};
    int r = poll(p, nfds_t(n), int(std::min<int64_t>(200, end - host_ms())));
    if (r <= 0) continue;
    char buffer[4096];
    if (out_i >= 0 && p[out_i].revents) {
      ssize_t k = ::read(out[0], buffer, sizeof buffer);
      if (k > 0) result.out.append(buffer, size_t(k));
      else out_open = false;
    }
    if (err_i >= 0 && p[err_i].revents) {
      ssize_t k = ::read(err[0], buffer, sizeof buffer);
      if (k > 0) result.err.append(buffer, size_t(k));
      else err_open = false;
    }
    if (in_i >= 0 && p[in_i].revents) {
      ssize_t k = ::write(in_write, options.input.data() + written, options.input.size() - written);
      if (k > 0) written += size_t(k);
      if (k < 0 && errno != EAGAIN) written = options.input.size();
      if (written >= options.input.size()) {
        close(in_write);
        in_write = -1;
      }
    }
  }
  if (in_write >= 0) close(in_write);
  close(out[0]);
  close(err[0]);
  int status = 0;
  int64_t left = std::max<int64_t>(0, end - host_ms());
  if (wait_child(pid, int(left), status)) {
    result.exit_code = exit_code_of(status);
  } else {
    result.timed_out = true;
    kill(pid, SIGKILL);
    wait_child(pid, 5000, status);
  }
  return result;
}

// ---- Raw client -----------------------------------------------------------------

PtyClient::PtyClient(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  termios t;
  if (tcgetattr(fd_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  // As the suite's programs do: the simulator keeps output only for a client
  // that holds the line exclusively.
  ioctl(fd_, TIOCEXCL, nullptr);
}

PtyClient::~PtyClient() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL, nullptr);
  close(fd_);
}

bool PtyClient::send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  int64_t end = host_ms() + 2000;
  while (done < bytes.size() && host_ms() < end) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += size_t(n);
    else pause_ms(5);
  }
  return done == bytes.size();
}

std::vector<uint8_t> PtyClient::read(size_t count, int timeout_ms) {
  std::vector<uint8_t> out;
  int64_t end = host_ms() + timeout_ms;
  while (out.size() < count && host_ms() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(std::max<int64_t>(1, end - host_ms()))) <= 0) continue;
    uint8_t buffer[512];
    ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n > 0) out.insert(out.end(), buffer, buffer + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return out;
}

}  // namespace x10test
