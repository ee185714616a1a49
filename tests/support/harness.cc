#include "tests/support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/host_clock.h"

namespace x10test {

std::vector<std::string> absent_com_ports() {
  // Made once, never removed by the process: the guard removes it when the
  // test ends.
  static const TempDir* folder = new TempDir;
  return {"X10COM1=" + folder->file("COM1"), "X10COM2=" + folder->file("COM2")};
}

std::vector<std::string> suite_environment(const RunOptions& options) {
  std::vector<std::string> env = current_environment();
  for (const char* name : {"X10COM", "LANG", "LC_CTYPE"})
    drop_variable(env, name);
  set_variable(env, "LC_ALL=C");
  for (const std::string& entry : absent_com_ports()) set_variable(env, entry);
  if (!options.device.empty()) set_variable(env, "X10COM1=" + options.device);
  set_variable(env, "X10_FAKE_TIME=" + (options.fake_time.empty()
                                            ? RunOptions().fake_time
                                            : options.fake_time));
  for (const std::string& entry : options.env) set_variable(env, entry);
  return env;
}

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

int count_text(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool wait_for_text(const std::string& path, const std::string& text,
                   int timeout_ms, int times) {
  int64_t end = host_ms() + timeout_ms;
  for (;;) {
    if (count_text(read_file(path), text) >= times) return true;
    if (host_ms() >= end) return false;
    pause_ms(20);
  }
}

int count_slot_lines(const std::string& state) {
  return count_text(state, "\nslot ");
}

// ---- Simulator --------------------------------------------------------------

Simulator::Simulator(std::vector<std::string> args, std::string state_path)
    : log_path_(dir_.file("cp290sim.log")), state_path_(std::move(state_path)) {
  Launch launch{bin_dir() + "/cp290sim",
                {"--log", log_path_},
                suite_environment(RunOptions())};
  if (!state_path_.empty()) {
    launch.args.push_back("--state");
    launch.args.push_back(state_path_);
  }
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  OutputPipe out;
  if (!out.ok()) {
    error_ = "pipe failed";
    return;
  }
  const std::string err_path = dir_.file("cp290sim.err");
  Descriptor err = open_descriptor(err_path, O_WRONLY | O_CREAT | O_TRUNC);
  launch.out = out.write_end();
  launch.err = err.get();
  if (!process_.start(launch)) {
    error_ = process_.error();
    return;
  }
  out.close_write_end();

  // The first line of standard output, within 5 s.
  int64_t end = host_ms() + 5000;
  while (out.text().find('\n') == std::string::npos && !out.ended() &&
         host_ms() < end)
    out.read(int(end - host_ms()));
  const std::string& line = out.text();
  const std::string prefix = "X10COM1=";
  size_t newline = line.find('\n');
  if (line.compare(0, prefix.size(), prefix) == 0 &&
      newline != std::string::npos) {
    device_ = line.substr(prefix.size(), newline - prefix.size());
  } else {
    error_ =
        "cp290sim gave no X10COM1 line: '" + line + "' " + read_file(err_path);
    stop();
  }
}

Simulator::~Simulator() { stop(); }

bool Simulator::wait_for_log(const std::string& text, int timeout_ms) const {
  return wait_for_text(log_path_, text, timeout_ms);
}

int Simulator::stop() { return process_.stop(SIGTERM); }

// ---- Programs -----------------------------------------------------------------

RunResult run_program(const std::string& name,
                      const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunResult result;
  OutputPipe out, err;
  int in[2] = {-1, -1};
  if (!out.ok() || !err.ok() ||
      (options.has_input && pipe2(in, O_CLOEXEC) != 0))
    return result;
  Descriptor in_read(in[0]), in_write(in[1]);
  Launch launch{bin_dir() + "/" + name, args, suite_environment(options)};
  launch.in = in_read.get();
  launch.out = out.write_end();
  launch.err = err.write_end();
  Process process;
  bool started = process.start(launch);
  in_read = Descriptor();
  out.close_write_end();
  err.close_write_end();
  if (!started) {
    result.exit_code = process.exit_code();
    result.err = process.error();
    return result;
  }
  if (in_write.ok()) fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (options.input.empty()) in_write = Descriptor();

  int64_t end = host_ms() + options.timeout_ms;
  signal(SIGPIPE, SIG_IGN);
  while ((!out.ended() || !err.ended()) && host_ms() < end) {
    pollfd p[3];
    int n = 0, out_i = -1, err_i = -1, in_i = -1;
    if (!out.ended()) p[out_i = n++] = {out.read_end(), POLLIN, 0};
    if (!err.ended()) p[err_i = n++] = {err.read_end(), POLLIN, 0};
    if (in_write.ok()) p[in_i = n++] = {in_write.get(), POLLOUT, 0};
    int r = poll(p, nfds_t(n), int(std::min<int64_t>(200, end - host_ms())));
    if (r <= 0) continue;
    if (out_i >= 0 && p[out_i].revents) out.read(0);
    if (err_i >= 0 && p[err_i].revents) err.read(0);
    if (in_i >= 0 && p[in_i].revents) {
      ssize_t k = ::write(in_write.get(), options.input.data() + written,
                          options.input.size() - written);
      if (k > 0) written += size_t(k);
      if (k < 0 && errno != EAGAIN) written = options.input.size();
      if (written >= options.input.size()) in_write = Descriptor();
    }
  }
  in_write = Descriptor();
  result.out = out.text();
  result.err = err.text();
  int64_t left = std::max<int64_t>(0, end - host_ms());
  if (!process.running(int(left))) {
    result.exit_code = process.exit_code();
  } else {
    result.timed_out = true;
    process.stop(SIGKILL);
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
    if (n > 0)
      done += size_t(n);
    else
      pause_ms(5);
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
    ssize_t n =
        ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n > 0)
      out.insert(out.end(), buffer, buffer + n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
  }
  return out;
}

}  // namespace x10test
