#include "pc/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "pc/device_access.h"
#include "pc/line_termios.h"

namespace pc {
namespace {

const char* error_text(SerialError error) {
  switch (error) {
    case SerialError::kLocked: return "locked by another program";
    case SerialError::kChanged: return "changed while it was opened";
    case SerialError::kNotSerial: return "is not a serial device";
    case SerialError::kPortGone:
      return "cp290d's port is gone: is cp290d running?";
    case SerialError::kNone:
    case SerialError::kCannotOpen:
    case SerialError::kBusy:
    case SerialError::kCannotLock:
    case SerialError::kCannotSetUp: break;  // the system's word alone
  }
  return "";
}

int ioctl_retry(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

int flock_retry(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r < 0 && errno == EINTR);
  return r;
}

// A symbolic link to a pseudo-terminal's slave, as cp290d makes its ports.
bool pseudo_terminal_link(const std::string& path) {
  char target[256];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  return std::string(target, size_t(n)).starts_with("/dev/pts/");
}

}  // namespace

std::string serial_error_text(SerialError error, int system_error,
                              const std::string& holder,
                              const std::string& advice) {
  if (!holder.empty() &&
      (error == SerialError::kBusy || error == SerialError::kLocked))
    return "in use by " + holder;
  std::string text = error_text(error);
  if (system_error != 0)
    text +=
        (text.empty() ? "" : ": ") + std::string(std::strerror(system_error));
  if (!advice.empty()) text += " (" + advice + ")";
  return text;
}

std::string settings_failure_text(const SettingsOutcome& outcome,
                                  const std::string& what) {
  switch (outcome.result) {
    case SettingsOutcome::kTook: break;
    case SettingsOutcome::kRefused:
      return "cannot set " + what + ": " + std::strerror(outcome.system_error);
    case SettingsOutcome::kNotReadBack:
      return "cannot read back " + what + ": " +
             std::strerror(outcome.system_error);
    case SettingsOutcome::kKeptOthers:
      return "cannot set " + what + ": the device kept other settings";
  }
  return "";
}

bool SerialDevice::open(const std::string& path, dev_t only) {
  if (fd_ >= 0) return true;
  error_ = SerialError::kNone;
  failure_.clear();
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && errno == ENOENT && pseudo_terminal_link(path))
    return fail(SerialError::kPortGone, 0, path);
  if (fd_ < 0)
    return fail(errno == EBUSY ? SerialError::kBusy : SerialError::kCannotOpen,
                errno, path);
  struct stat st {};
  if (fstat(fd_, &st) == 0 && !S_ISCHR(st.st_mode))
    return fail(SerialError::kNotSerial, 0, path);
  if (only != 0 && (fstat(fd_, &st) != 0 || st.st_rdev != only))
    return fail(SerialError::kChanged, 0, path);
  // Root passes TIOCEXCL; it must not talk over the program that holds it.
  int exclusive = 0;
  if (ioctl_retry(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive)
    return fail(SerialError::kBusy, EBUSY, path);
  if (flock_retry(fd_, LOCK_EX | LOCK_NB) < 0)
    return errno == EWOULDBLOCK ? fail(SerialError::kLocked, 0, path)
                                : fail(SerialError::kCannotLock, errno, path);
  if (calls_.get(fd_, &original_) < 0)
    return errno == ENOTTY ? fail(SerialError::kNotSerial, 0, path)
                           : fail(SerialError::kCannotSetUp, errno, path);
  if (ioctl_retry(fd_, TIOCEXCL, nullptr) < 0)
    return fail(SerialError::kCannotSetUp, errno, path);
  // Unix98 pty slaves have majors 136..143.
  pty_ = fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) &&
         major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
  return true;
}

bool SerialDevice::fail(SerialError error, int system_error,
                        const std::string& path) {
  error_ = error;
  std::string holder = busy() ? lock_holder(path) : "";
  std::string advice = system_error == EACCES ? group_advice(path) : "";
  failure_ = serial_error_text(error, system_error, holder, advice);
  // Closing gives up a lock taken; exclusive mode was not set yet.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

int SerialDevice::set_retry(const termios& tio) {
  int r;
  do {
    r = calls_.set(fd_, TCSANOW, &tio);
  } while (r < 0 && errno == EINTR);
  return r;
}

SettingsOutcome SerialDevice::set(const termios& tio) {
  if (set_retry(tio) < 0) return {SettingsOutcome::kRefused, errno};
  termios actual{};
  if (calls_.get(fd_, &actual) < 0)
    return {SettingsOutcome::kNotReadBack, errno};
  if (!settings_took(tio, actual)) return {SettingsOutcome::kKeptOthers, 0};
  return {};
}

void SerialDevice::discard_waiting(bool unsent_too) {
  if (fd_ >= 0) tcflush(fd_, unsent_too ? TCIOFLUSH : TCIFLUSH);
}

int SerialDevice::control(unsigned long request, void* arg) {
  return ioctl_retry(fd_, request, arg);
}

void SerialDevice::close() {
  if (fd_ < 0) return;
  set_retry(original_);
  close_serial_device(release());
}

int SerialDevice::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void close_serial_device(int fd) {
  if (fd < 0) return;
  ioctl_retry(fd, TIOCNXCL, nullptr);
  flock_retry(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace pc
