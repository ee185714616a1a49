#include "tests/support/pty_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/host_clock.h"

namespace x10test {

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = std::string("pty master: ") + strerror(errno);
    return;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error_ = std::string("ptsname: ") + strerror(errno);
    return;
  }
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) {
    error_ = slave_path_ + ": " + strerror(errno);
    return;
  }
  termios tio{};
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
  }
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyPair::write(std::string_view bytes, int timeout_ms) {
  long long end = host_ms() + timeout_ms;
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    long long left = end - host_ms();
    if (left <= 0) return false;
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

std::string PtyPair::read(std::size_t count, int timeout_ms) {
  std::string out;
  long long end = host_ms() + timeout_ms;
  while (out.size() < count) {
    char buffer[512];
    std::size_t want = count - out.size();
    ssize_t n =
        ::read(master_, buffer, want < sizeof buffer ? want : sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;  // EIO: slave closed
    long long left = end - host_ms();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  return out;
}

std::string PtyPair::read_until_quiet(int quiet_ms, int timeout_ms) {
  std::string out;
  long long end = host_ms() + timeout_ms;
  for (;;) {
    long long left = end - host_ms();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left < quiet_ms ? left : quiet_ms));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[512];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)))
      break;
  }
  return out;
}

bool exclusive_mode_readable() {
  static const bool readable = [] {
    PtyPair pty;
    if (!pty.ok()) return false;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int exclusive = 0;
    bool answered = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0) close(fd);
    return answered;
  }();
  return readable;
}

}  // namespace x10test
