#include "daemon/box_device.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "pc/device_access.h"
#include "pc/line_termios.h"

namespace cp290d {

namespace {

// Sets 600 baud 8N1 raw and reads it back: false when a call failed (errno
// set); warning says what the device did not keep.
bool set_line(int fd, std::string& warning) {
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
  if (r != 0) return false;
  termios actual{};
  if (tcgetattr(fd, &actual) != 0)
    warning = std::string("cannot read back 600 baud 8N1 raw: ") + std::strerror(errno);
  else if (!pc::settings_took(t, actual))
    warning = "cannot set 600 baud 8N1 raw: the device kept other settings";
  return true;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string usb_identity(dev_t device) {
  std::string sys = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                    std::to_string(minor(device)) + "/device";
  char real[PATH_MAX];
  if (!realpath(sys.c_str(), real)) return "";
  // Up from the tty's device to the USB device that has the identity.
  for (std::string dir = real; dir.size() > std::strlen("/sys/devices");
       dir.erase(dir.rfind('/'))) {
    std::string vendor = first_line(dir + "/idVendor");
    if (vendor.empty()) continue;
    std::string serial = first_line(dir + "/serial");
    return "usb " + vendor + ":" + first_line(dir + "/idProduct") +
           (serial.empty() ? "" : " serial " + serial);
  }
  return "";
}

DeviceIdentity device_identity(const std::string& path, int fd) {
  DeviceIdentity id;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) id.usb = usb_identity(st.st_rdev);
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    id.link = true;
    id.link_inode = st.st_ino;
    id.link_made = st.st_ctim;
  }
  return id;
}

std::string recognise_device(const DeviceIdentity& known, const std::string& path,
                             dev_t& device, bool& forever) {
  forever = false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  device = st.st_rdev;
  if (!known.usb.empty()) {
    std::string now = S_ISCHR(st.st_mode) ? usb_identity(st.st_rdev) : "";
    if (now == known.usb) return "";
    return "holds another device (" + (now.empty() ? "not a USB adapter" : now) + "), not " +
           known.usb;
  }
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      (!known.link || link.st_ino != known.link_inode ||
       link.st_ctim.tv_sec != known.link_made.tv_sec ||
       link.st_ctim.tv_nsec != known.link_made.tv_nsec))
    return "";
  forever = !known.link;
  if (forever)
    return "gone for good: nothing tells the box's device from another that takes its name";
  return "its link has not been made again since the device went away";
}

int open_box_device(const std::string& path, dev_t only, std::string& reason, bool& busy,
                    std::string& warning) {
  busy = false;
  warning.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0) {
    busy = errno == EBUSY;
    reason = std::strerror(errno);
  } else if (only != 0 && (fstat(fd, &st) != 0 || st.st_rdev != only)) {
    reason = "changed while it was opened";
    ::close(fd);
    fd = -1;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    reason = busy ? "in use by another program" : std::strerror(errno);
    ::close(fd);
    fd = -1;
  } else if (ioctl(fd, TIOCEXCL, nullptr) != 0 || !set_line(fd, warning)) {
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
