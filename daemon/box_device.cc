#include "daemon/box_device.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "pc/line_termios.h"
#include "pc/serial_device.h"

namespace cp290d {

namespace {

constexpr pc::LineSettings kBoxLine{600, 8, 'N', 1, false};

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
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
    id.usb = usb_identity(st.st_rdev);
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    id.link = true;
    id.link_inode = st.st_ino;
    id.link_made = st.st_ctim;
  }
  return id;
}

std::string recognise_device(const DeviceIdentity& known,
                             const std::string& path, dev_t& device,
                             bool& forever) {
  forever = false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  device = st.st_rdev;
  if (!known.usb.empty()) {
    std::string now = S_ISCHR(st.st_mode) ? usb_identity(st.st_rdev) : "";
    if (now == known.usb) return "";
    return "holds another device (" +
           (now.empty() ? "not a USB adapter" : now) + "), not " + known.usb;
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

int open_box_device(const std::string& path, dev_t only, std::string& reason,
                    bool& busy, std::string& warning) {
  busy = false;
  warning.clear();
  pc::SerialDevice device;
  if (!device.open(path, only)) {
    busy = device.busy();
    reason = device.failure();
    return -1;
  }
  termios line = device.original();
  pc::make_raw(line);
  pc::set_line_settings(line, kBoxLine);
  pc::SettingsOutcome outcome = device.set(line);
  std::string failure =
      pc::settings_failure_text(outcome, pc::describe(kBoxLine));
  if (!outcome.set()) {
    reason = failure;
    return -1;
  }
  warning = failure;
  device.discard_waiting(true);
  return device.release();
}

void close_box_device(int fd) { pc::close_serial_device(fd); }

BoxDevice::Opening BoxDevice::open() {
  Opening o;
  dev_t only = 0;
  if (identified_)
    o.reason = recognise_device(identity_, path_, only, o.forever);
  int fd = -1;
  if (o.reason.empty())
    fd = open_box_device(path_, only, o.reason, o.busy, o.warning);
  if (fd < 0) {
    o.new_reason = o.reason != last_failure_;
    last_failure_ = o.reason;
    return o;
  }
  identity_ = device_identity(path_, fd);
  identified_ = true;
  fd_ = fd;
  output_.clear();
  last_failure_.clear();
  o.open = true;
  return o;
}

void BoxDevice::close() {
  if (fd_ >= 0) close_box_device(fd_);
  fd_ = -1;
  output_.clear();
}

DeviceOutput::Result BoxDevice::send(const std::vector<uint8_t>& frame) {
  return output_.send(fd_, frame);
}

DeviceOutput::Result BoxDevice::flush() { return output_.flush(fd_); }

long BoxDevice::read(uint8_t* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
  return long(n);
}

}  // namespace cp290d
