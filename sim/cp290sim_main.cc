// cp290sim: serves the stand-in CP290 on a new pseudo-terminal (or a given
// tty) so that the suite's programs can be pointed at it with X10COM1.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/state_file.h"

namespace {

using namespace cp290sim;

constexpr const char* kVersion = "3.00";
constexpr size_t kOutputLimit = 65536;  // bytes kept while nobody reads the line
constexpr int64_t kMaxPollMs = 1000;
constexpr int64_t kRecheckMs = 100;

const char kUsage[] =
    "Usage: cp290sim [options]\n"
    "Serves a stand-in CP290 on a new pseudo-terminal and prints X10COM1=PATH.\n"
    "  --device PATH        serve this tty instead of a new pseudo-terminal\n"
    "  --link PATH          also make a symbolic link PATH to the pseudo-terminal\n"
    "  --state FILE         keep slots, base house code and clock in FILE\n"
    "  --start 'DAY hh:mm[:ss]'  clock at start (default: the state file's clock,\n"
    "                       else the host's local time)\n"
    "  --speed FACTOR       clock speed (default 1)\n"
    "  --pace               600 baud timing both ways and processing delays\n"
    "  --report-delay MS    direct command ack to report (default 300)\n"
    "  --reply-delay MS     processing time before each reply (default 0, 20 paced)\n"
    "  --seed N             seed for security-mode minutes (default 1)\n"
    "  --fault SPEC         no-reply, delay=MS, status=V, checksum, cut=N, noise=N\n"
    "                       or report-mid, each with @N for the Nth request only\n"
    "  --log FILE           write the log to FILE (default standard error)\n"
    "  --quiet              no log\n"
    "  --any-client         keep output for clients that do not open the line\n"
    "                       exclusively (by default bytes nobody can read are dropped)\n"
    "  --help, --version\n";

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// First thing at start: a signal while the state or the line is opened
// stops the server the same way as later, with nothing half written.
void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

struct Settings {
  std::string device, link, state, log;
  bool quiet = false;
  bool any_client = false;
  bool has_start = false;
  ClockTime start;
  EngineOptions engine;
  bool reply_delay_given = false;
};

int64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool read_long(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno || v < low || v > high) return false;
  value = v;
  return true;
}

// "Tue 07:45" or "tuesday 07:45:30".
bool parse_start(const std::string& text, ClockTime& t) {
  size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  t.day_bit = parse_day(text.substr(0, space));
  int h = 0, m = 0, s = 0;
  char tail = 0;
  std::string rest = text.substr(space + 1);
  int n = std::sscanf(rest.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail);
  if (n == 2) s = 0;
  else if (n != 3) return false;
  if (t.day_bit == 0 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  return true;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "cp290sim: %s\nTry 'cp290sim --help'.\n", message.c_str());
  return 1;
}

// 0 to go on; otherwise the exit code (help and version give -1 for 0).
int parse_args(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    long n = 0;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--version") {
      std::printf("cp290sim %s\n", kVersion);
      return -1;
    } else if (arg == "--pace") {
      s.engine.pace = true;
    } else if (arg == "--quiet") {
      s.quiet = true;
    } else if (arg == "--any-client") {
      s.any_client = true;
    } else if (arg == "--device" || arg == "--link" || arg == "--state" || arg == "--log") {
      if (!value(v) || !*v) return usage_error(arg + " needs a path");
      (arg == "--device" ? s.device : arg == "--link" ? s.link
                                    : arg == "--state" ? s.state : s.log) = v;
    } else if (arg == "--start") {
      if (!value(v) || !parse_start(v, s.start))
        return usage_error("--start needs 'DAY hh:mm' or 'DAY hh:mm:ss'");
      s.has_start = true;
    } else if (arg == "--speed") {
      char* end = nullptr;
      if (!value(v)) return usage_error("--speed needs a factor");
      double f = std::strtod(v, &end);
      if (end == v || *end || !(f > 0) || f > 1e6) return usage_error("--speed needs a factor above 0");
      s.engine.speed = f;
    } else if (arg == "--report-delay" || arg == "--reply-delay") {
      if (!value(v) || !read_long(v, 0, 600000, n)) return usage_error(arg + " needs milliseconds");
      if (arg == "--report-delay") {
        s.engine.report_delay_ms = int(n);
      } else {
        s.engine.reply_delay_ms = int(n);
        s.reply_delay_given = true;
      }
    } else if (arg == "--seed") {
      if (!value(v) || !read_long(v, 0, 0xFFFFFFFFL, n)) return usage_error("--seed needs a number");
      s.engine.seed = uint32_t(n);
    } else if (arg == "--fault") {
      Fault f;
      std::string error;
      if (!value(v)) return usage_error("--fault needs a fault");
      if (!parse_fault(v, f, error)) return usage_error("--fault " + std::string(v) + ": " + error);
      s.engine.faults.push_back(f);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (s.engine.pace && !s.reply_delay_given) s.engine.reply_delay_ms = 20;
  return 0;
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
                saved.clock.minutes * 60 + saved.clock.seconds + elapsed) % week;
  return clock_from_week_seconds(at);
}

struct Server {
  Settings settings;
  Engine* engine = nullptr;
  FILE* log_file = nullptr;
  int fd = -1;        // the side we serve: pty master or the device
  int slave_fd = -1;  // kept open so clients may come and go
  std::string path;   // what clients open
  bool link_made = false;
  std::vector<uint8_t> pending;  // output due but not yet written

  void log(const std::string& line) {
    if (!log_file) return;
    std::fprintf(log_file, "%s\n", line.c_str());
    std::fflush(log_file);
  }

  bool save_state(int64_t now_ms) {
    if (settings.state.empty()) return true;
    SavedState s;
    s.memory = engine->memory();
    s.has_clock = true;
    s.clock = engine->clock(now_ms);
    s.saved_at = int64_t(time(nullptr));
    std::string error;
    if (!save_state_file(settings.state, s, error)) {
      log("state file not saved: " + error);
      std::fprintf(stderr, "cp290sim: state file not saved: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  bool open_line(std::string& error) {
    if (!settings.device.empty()) {
      fd = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 || !make_raw(fd)) {
        error = settings.device + ": " + std::strerror(errno);
        return false;
      }
      path = settings.device;
      return true;
    }
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
      error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
      error = std::string("ptsname: ") + std::strerror(errno);
      return false;
    }
    path = name;
    slave_fd = ::open(name, O_RDWR | O_NOCTTY);
    // Raw before anyone writes: an echoing slave would send our own replies
    // back to us as requests.
    if (slave_fd < 0 || !make_raw(slave_fd)) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return true;
  }

  bool make_link(std::string& error) {
    if (settings.link.empty()) return true;
    struct stat st;
    if (lstat(settings.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = settings.link + ": exists and is not a symbolic link";
        return false;
      }
      ::unlink(settings.link.c_str());
    }
    if (symlink(path.c_str(), settings.link.c_str()) != 0) {
      error = settings.link + ": " + std::strerror(errno);
      return false;
    }
    link_made = true;
    return true;
  }

  void remove_link() {
    if (link_made) ::unlink(settings.link.c_str());
    link_made = false;
  }

  // The suite's programs take the line in exclusive mode while they have it
  // open. Without such a client the pty still holds our slave open, so bytes
  // would wait there for the next program; a serial port that nobody has
  // open loses them, and so do we.
  bool client_present() const {
    if (slave_fd < 0 || settings.any_client) return true;
    int exclusive = 0;
    if (ioctl(slave_fd, TIOCGEXCL, &exclusive) != 0) return true;
    return exclusive != 0;
  }

  // Bytes written and not yet read by a client; 0 on a device.
  int unread_bytes() const {
    int n = 0;
    if (slave_fd < 0 || ioctl(slave_fd, FIONREAD, &n) != 0) return 0;
    return n;
  }

  void drop_unread() {
    if (client_present()) return;
    size_t dropped = pending.size() + size_t(unread_bytes());
    if (dropped == 0) return;
    tcflush(slave_fd, TCIFLUSH);
    pending.clear();
    log("no program has the line open: " + std::to_string(dropped) + " unread bytes dropped");
  }

  void flush_output() {
    while (!pending.empty()) {
      ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(pending.begin(), pending.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: the line is full; poll says when it drains
    }
  }

  int run() {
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
      engine->advance(now);
      for (int b; (b = engine->take_output(now)) >= 0;) pending.push_back(uint8_t(b));
      if (pending.size() > kOutputLimit) {
        size_t drop = pending.size() - kOutputLimit;
        pending.erase(pending.begin(), pending.begin() + long(drop));
        log("line not read: " + std::to_string(drop) + " output bytes dropped");
      }
      // Saved before the acknowledgement goes out: what the client saw
      // accepted is on disk.
      if (engine->take_changed()) save_state(now);
      size_t before = pending.size();
      flush_output();
      bool wrote = pending.size() < before;
      drop_unread();

      // While bytes may wait unread, look again soon: the client may be
      // gone. (The pty moves written bytes to the slave side a moment later,
      // so a fresh write counts too.)
      int64_t wait = wrote || unread_bytes() > 0 ? kRecheckMs : kMaxPollMs;
      for (int64_t due : {engine->next_output_ms(), engine->next_timer_ms()})
        if (due >= 0) wait = std::min(wait, std::max<int64_t>(0, due - now));
      pollfd p{fd, short(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
      timespec ts{time_t(wait / 1000), long(wait % 1000) * 1000000L};
      // A hung-up device would report POLLHUP at once, every time: wait out
      // the slice without it instead of spinning.
      int r = ppoll(quiet_reads > 2 ? nullptr : &p, quiet_reads > 2 ? 0 : 1, &ts, &wait_mask);
      if (quiet_reads > 2) quiet_reads = 0;
      if (r < 0) continue;  // EINTR: the loop checks g_stop
      if (r == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t buffer[512];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) ++quiet_reads;
        continue;
      }
      quiet_reads = 0;
      now = monotonic_ms();
      for (ssize_t i = 0; i < n; ++i) engine->receive(buffer[i], now);
    }
    int64_t now = monotonic_ms();
    log("stopping");
    bool saved = save_state(now);
    remove_link();
    return saved ? 0 : 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  install_signal_handlers();
  Server server;
  int code = parse_args(argc, argv, server.settings);
  if (code != 0) return code < 0 ? 0 : code;
  Settings& s = server.settings;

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
      server.log_file = stderr;
    } else {
      server.log_file = std::fopen(s.log.c_str(), "a");
      if (!server.log_file) {
        std::fprintf(stderr, "cp290sim: %s: %s\n", s.log.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }

  std::string error;
  if (!server.open_line(error) || !server.make_link(error)) {
    std::fprintf(stderr, "cp290sim: %s\n", error.c_str());
    return 3;
  }

  Engine engine(s.engine);
  server.engine = &engine;
  engine.set_log([&server](const std::string& line) { server.log(line); });
  engine.load(saved.memory);
  ClockTime start = s.has_start ? s.start : saved.has_clock ? resumed_clock(saved)
                                                            : host_clock_now();
  engine.set_clock(monotonic_ms(), start);
  engine.take_changed();
  server.log("cp290sim " + std::string(kVersion) + " serving " + server.path +
             (s.state.empty() ? "" : ", state " + s.state));
  for (const Fault& f : s.engine.faults) server.log("fault armed: " + fault_text(f));

  std::printf("X10COM1=%s\n", server.path.c_str());
  std::fflush(stdout);
  return server.run();
}
