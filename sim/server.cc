#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "sim/fault.h"
#include "sim/state_file.h"

namespace cp290sim {
namespace {

// Bytes kept while nobody reads the line.
constexpr size_t kOutputLimit = 65536;
constexpr int64_t kMaxPollMs = 1000;
constexpr int64_t kRecheckMs = 100;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Raw 8N1 at 600 baud, as the programs set the line.
bool make_raw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B600);
  cfsetospeed(&t, B600);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

ClockTime host_clock_now() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  ClockTime t;
  t.day_bit = uint8_t(1u << ((local.tm_wday + 6) % 7));  // tm_wday 0 is Sunday
  t.hours = local.tm_hour;
  t.minutes = local.tm_min;
  t.seconds = local.tm_sec;
  return t;
}

// The saved clock moved on by the host time that passed since it was saved.
ClockTime resumed_clock(const SavedState& saved) {
  int64_t elapsed = int64_t(time(nullptr)) - saved.saved_at;
  if (elapsed < 0) elapsed = 0;
  int64_t week = 7 * 86400;
  int day = day_index(saved.clock.day_bit);
  int64_t at = (int64_t(day < 0 ? 0 : day) * 86400 + saved.clock.hours * 3600 +
                saved.clock.minutes * 60 + saved.clock.seconds + elapsed) %
               week;
  return clock_from_week_seconds(at);
}

}  // namespace

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

Server::Server(CommandLine command_line)
    : command_line_(std::move(command_line)) {}

int Server::start() {
  CommandLine& s = command_line_;
  SavedState saved;
  if (!s.state.empty()) {
    bool exists = false;
    std::string error;
    if (!load_state_file(s.state, saved, exists, error)) {
      std::fprintf(stderr, "cp290sim: %s\n", error.c_str());
      return 2;
    }
  }

  if (!s.quiet) {
    if (s.log.empty()) {
      log_file_ = stderr;
    } else {
      log_file_ = std::fopen(s.log.c_str(), "a");
      if (!log_file_) {
        std::fprintf(stderr, "cp290sim: %s: %s\n", s.log.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
  }

  std::string error;
  if (!open_line(error) || !make_link(error)) {
    std::fprintf(stderr, "cp290sim: %s\n", error.c_str());
    return 3;
  }

  engine_ = std::make_unique<Engine>(s.engine);
  engine_->set_log([this](const std::string& line) { log(line); });
  engine_->load(saved.memory);
  ClockTime at_start = s.has_start       ? s.start
                       : saved.has_clock ? resumed_clock(saved)
                                         : host_clock_now();
  engine_->set_clock(monotonic_ms(), at_start);
  engine_->take_changed();
  log("cp290sim " + std::string(kVersion) + " serving " + path_ +
      (s.state.empty() ? "" : ", state " + s.state));
  for (const Fault& f : s.engine.faults) log("fault armed: " + fault_text(f));
  return 0;
}
void Server::log(const std::string& line) {
  if (!log_file_) return;
  std::fprintf(log_file_, "%s\n", line.c_str());
  std::fflush(log_file_);
}

bool Server::save_state(int64_t now_ms) {
  if (command_line_.state.empty()) return true;
  SavedState s;
  s.memory = engine_->memory();
  s.has_clock = true;
  s.clock = engine_->clock(now_ms);
  s.saved_at = int64_t(time(nullptr));
  std::string error;
  if (!save_state_file(command_line_.state, s, error)) {
    log("state file not saved: " + error);
    std::fprintf(stderr, "cp290sim: state file not saved: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool Server::open_line(std::string& error) {
  if (!command_line_.device.empty()) {
    fd_ = ::open(command_line_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0 || !make_raw(fd_)) {
      error = command_line_.device + ": " + std::strerror(errno);
      return false;
    }
    path_ = command_line_.device;
    return true;
  }
  fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
    error =
        std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(fd_, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  slave_fd_ = ::open(name, O_RDWR | O_NOCTTY);
  // Raw before anyone writes: an echoing slave would send our own replies
  // back to us as requests.
  if (slave_fd_ < 0 || !make_raw(slave_fd_)) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Opens and closes by programs, from here on (ours came before).
  watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ >= 0 &&
      inotify_add_watch(watch_fd_, name, IN_OPEN | IN_CLOSE) < 0) {
    ::close(watch_fd_);
    watch_fd_ = -1;
  }
  return true;
}

// A serial port leaves exclusive mode at its last close. Our slave keeps
// the pty open, so the kernel never sees that close: a program killed
// while it held the line would lock out every later one. Once the last
// program has closed it, we lift exclusive mode ourselves.
void Server::read_watch() {
  alignas(inotify_event) char buffer[4096];
  bool closed = false;
  for (;;) {
    ssize_t n = ::read(watch_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_OPEN) ++openers_;
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        if (openers_ > 0) --openers_;
        closed = true;
      }
    }
  }
  int exclusive = 0;
  if (!closed || openers_ > 0 || ioctl(slave_fd_, TIOCGEXCL, &exclusive) != 0 ||
      !exclusive)
    return;
  ioctl(slave_fd_, TIOCNXCL, nullptr);
  log("line closed while still exclusive (a program killed?): exclusive mode lifted");
}

bool Server::make_link(std::string& error) {
  if (command_line_.link.empty()) return true;
  struct stat st;
  if (lstat(command_line_.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = command_line_.link + ": exists and is not a symbolic link";
      return false;
    }
    ::unlink(command_line_.link.c_str());
  }
  if (symlink(path_.c_str(), command_line_.link.c_str()) != 0) {
    error = command_line_.link + ": " + std::strerror(errno);
    return false;
  }
  link_made_ = true;
  return true;
}

void Server::remove_link() {
  if (link_made_) ::unlink(command_line_.link.c_str());
  link_made_ = false;
}

// The suite's programs take the line in exclusive mode while they have it
// open. Without such a client the pty still holds our slave open, so bytes
// would wait there for the next program; a serial port that nobody has
// open loses them, and so do we.
bool Server::client_present() const {
  if (slave_fd_ < 0 || command_line_.any_client) return true;
  int exclusive = 0;
  if (ioctl(slave_fd_, TIOCGEXCL, &exclusive) != 0) return true;
  return exclusive != 0;
}

// Bytes written and not yet read by a client; 0 on a device.
int Server::unread_bytes() const {
  int n = 0;
  if (slave_fd_ < 0 || ioctl(slave_fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

void Server::drop_unread() {
  if (client_present()) return;
  size_t dropped = pending_.size() + size_t(unread_bytes());
  if (dropped == 0) return;
  tcflush(slave_fd_, TCIFLUSH);
  pending_.clear();
  log("no program has the line open: " + std::to_string(dropped) +
      " unread bytes dropped");
}

void Server::flush_output() {
  while (!pending_.empty()) {
    ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(pending_.begin(), pending_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: the line is full; poll says when it drains
  }
}

int Server::run() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &old);
  sigset_t wait_mask = old;
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGHUP);

  int quiet_reads = 0;
  while (!g_stop) {
    int64_t now = monotonic_ms();
    engine_->advance(now);
    for (int b; (b = engine_->take_output(now)) >= 0;)
      pending_.push_back(uint8_t(b));
    if (pending_.size() > kOutputLimit) {
      size_t drop = pending_.size() - kOutputLimit;
      pending_.erase(pending_.begin(), pending_.begin() + long(drop));
      log("line not read: " + std::to_string(drop) + " output bytes dropped");
    }
    // Saved before the acknowledgement goes out: what the client saw
    // accepted is on disk.
    if (engine_->take_changed()) save_state(now);
    size_t before = pending_.size();
    flush_output();
    bool wrote = pending_.size() < before;
    drop_unread();

    // While bytes may wait unread, look again soon: the client may be
    // gone. (The pty moves written bytes to the slave side a moment later,
    // so a fresh write counts too.)
    int64_t wait = wrote || unread_bytes() > 0 ? kRecheckMs : kMaxPollMs;
    for (int64_t due : {engine_->next_output_ms(), engine_->next_timer_ms()})
      if (due >= 0) wait = std::min(wait, std::max<int64_t>(0, due - now));
    // A hung-up device would report POLLHUP at once, every time: wait out
    // the slice without it instead of spinning.
    pollfd p[2] = {{quiet_reads > 2 ? -1 : fd_,
                    short(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
                   {watch_fd_, POLLIN, 0}};
    timespec ts{time_t(wait / 1000), long(wait % 1000) * 1000000L};
    int r = ppoll(p, 2, &ts, &wait_mask);
    if (quiet_reads > 2) quiet_reads = 0;
    if (r < 0) continue;  // EINTR: the loop checks g_stop
    if (p[1].revents & POLLIN) read_watch();
    if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    uint8_t buffer[512];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) ++quiet_reads;
      continue;
    }
    quiet_reads = 0;
    now = monotonic_ms();
    for (ssize_t i = 0; i < n; ++i) engine_->receive(buffer[i], now);
  }
  int64_t now = monotonic_ms();
  log("stopping");
  bool saved = save_state(now);
  remove_link();
  return saved ? 0 : 2;
}

}  // namespace cp290sim
