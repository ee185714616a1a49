#include "daemon/box_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "pc/device_access.h"

namespace cp290d {

namespace {

bool set_line(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B600);
  cfsetospeed(&t, B600);
  int r;
  do {
    r = tcsetattr(fd, TCSANOW, &t);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

int open_box_device(const std::string& path, std::string& reason, bool& busy) {
  busy = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    busy = errno == EBUSY;
    reason = std::strerror(errno);
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    reason = busy ? "in use by another program" : std::strerror(errno);
    ::close(fd);
    fd = -1;
  } else if (ioctl(fd, TIOCEXCL, nullptr) != 0 || !set_line(fd)) {
    reason = std::strerror(errno);
    close_box_device(fd);
    fd = -1;
  }
  if (fd < 0 && busy) {
    std::string holder = pc::lock_holder(path);
    if (!holder.empty()) reason = "in use by " + holder;
  }
  if (fd >= 0) tcflush(fd, TCIOFLUSH);
  return fd;
}

void close_box_device(int fd) {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL, nullptr);
  flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace cp290d
