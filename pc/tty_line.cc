// A tty as a UART's far side: a real serial port, or the slave of a pty.
// The device is locked right after a non-blocking open and what waited on
// it unread is discarded; the same object unlocks it and puts its original
// settings back.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pc/device_access.h"
#include "pc/line_termios.h"
#include "pc/signals.h"
#include "pc/tty_line.h"

namespace pc {
namespace {

// Bytes the device refused (its buffer full) wait here; beyond this many the
// newest are dropped, as a full transmitter would lose them.
constexpr size_t kMaxPendingOutput = 65536;

int ioctl_retry(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TtyLine : public HostLine {
 public:
  TtyLine(std::string path, const TermiosCalls& calls)
      : path_(std::move(path)), calls_(calls) {}
  ~TtyLine() override { close(); }

  std::string name() const override { return path_; }

  bool open(std::string& reason) override {
    if (fd_ >= 0) return true;
    int fd;
    do {
      fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      int error = errno;
      reason = error == EBUSY ? busy(std::strerror(EBUSY)) : std::strerror(error);
      std::string advice = error == EACCES ? group_advice(path_) : "";
      if (!advice.empty()) reason += " (" + advice + ")";
      return false;
    }
    // Root passes TIOCEXCL; it must not talk over the program that holds it.
    int exclusive = 0;
    if (ioctl_retry(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
      reason = busy(std::strerror(EBUSY));
      ::close(fd);
      return false;
    }
    int r;
    do {
      r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      reason = errno == EWOULDBLOCK ? busy("locked by another program")
                                    : std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (calls_.get(fd, &original_) < 0 || ioctl_retry(fd, TIOCEXCL, nullptr) < 0) {
      reason = std::strerror(errno);
      flock(fd, LOCK_UN);
      ::close(fd);
      return false;
    }
    fd_ = fd;
    struct stat st {};
    // Unix98 pty slaves have majors 136..143.
    pty_ = fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) &&
           major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    restore_slot_ = register_restore(fd_, original_, kRestoreReleaseExclusive);
    current_ = original_;
    termios next = original_;
    make_raw(next);
    if (set_device(next, "raw mode")) current_ = next;
    // What came while nobody had the port open (a report the box sent to no
    // one) is not the reply to anything this program will ask.
    tcflush(fd_, TCIFLUSH);
    in_.clear();
    in_pos_ = 0;
    hung_up_ = false;
    write_failed_ = false;
    breaking_ = false;
    return true;
  }

  void close() override {
    if (fd_ < 0) return;
    drain(2000);
    ioctl_retry(fd_, TIOCNXCL, nullptr);
    set_retry(original_);
    unregister_restore(restore_slot_);
    restore_slot_ = -1;
    flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
    in_.clear();
    in_pos_ = 0;
  }

  void apply(const LineSettings& settings) override {
    if (fd_ < 0) return;
    termios next = current_;
    set_line_settings(next, settings);
    if (!same_termios(next, current_) && set_device(next, describe(settings)))
      current_ = next;
    // The break the driver holds for a few milliseconds: a standard break
    // from the device when the bit goes on, nothing when it goes off.
    if (settings.send_break && !breaking_) tcsendbreak(fd_, 0);
    breaking_ = settings.send_break;
  }

  void set_modem_control(bool dtr, bool rts) override {
    if (fd_ < 0) return;
    // A pty has no modem lines and fails these; nothing to do then.
    int on = 0, off = 0;
    (dtr ? on : off) |= TIOCM_DTR;
    (rts ? on : off) |= TIOCM_RTS;
    if (on) ioctl_retry(fd_, TIOCMBIS, &on);
    if (off) ioctl_retry(fd_, TIOCMBIC, &off);
  }

  uint8_t modem_status() override {
    int bits = 0;
    if (fd_ < 0) return 0;
    if (ioctl_retry(fd_, TIOCMGET, &bits) < 0)
      return kMsrDsr | kMsrCts | kMsrDcd;  // no modem lines: all present
    uint8_t msr = 0;
    if (bits & TIOCM_CTS) msr |= kMsrCts;
    if (bits & TIOCM_DSR) msr |= kMsrDsr;
    if (bits & TIOCM_RI) msr |= kMsrRi;
    if (bits & TIOCM_CD) msr |= kMsrDcd;
    return msr;
  }

  void transmit(uint8_t byte) override {
    if (fd_ < 0) return;
    if (pending_.empty()) {
      ssize_t n;
      do {
        n = ::write(fd_, &byte, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1) return;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        write_failed_ = true;  // EIO: the device is gone
        return;
      }
    }
    if (pending_.size() < kMaxPendingOutput) pending_.push_back(static_cast<char>(byte));
  }

  int receive() override {
    if (fd_ < 0) return -1;
    if (in_pos_ >= in_.size()) {
      in_.clear();
      in_pos_ = 0;
      char buffer[256];
      ssize_t n;
      do {
        n = ::read(fd_, buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // EIO: the far side of a pty went away (0: a tty hung up). Stop
        // polling the descriptor (it would report a hang-up for ever) but
        // keep trying on each pump.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) hung_up_ = true;
        return -1;
      }
      hung_up_ = false;
      in_.assign(buffer, static_cast<size_t>(n));
    }
    return static_cast<uint8_t>(in_[in_pos_++]);
  }

  bool is_pseudo_terminal() const override { return pty_; }

  std::string take_settings_failure() override {
    std::string failure;
    failure.swap(settings_failure_);
    return failure;
  }

  bool gone() const override { return fd_ >= 0 && (hung_up_ || write_failed_); }

  int poll_fd() const override { return fd_ >= 0 && !hung_up_ ? fd_ : -1; }

  bool output_pending() const override { return !pending_.empty(); }

  void service() override {
    while (fd_ >= 0 && !pending_.empty()) {
      ssize_t n = ::write(fd_, pending_.data(), pending_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        write_failed_ = true;
        pending_.clear();
        return;
      }
      pending_.erase(0, static_cast<size_t>(n));
    }
  }

 private:
  // Why a busy device is refused: the program that holds its lock when
  // one does, else the kernel's word.
  std::string busy(const char* otherwise) const {
    std::string holder = lock_holder(path_);
    return holder.empty() ? otherwise : "in use by " + holder;
  }

  int set_retry(const termios& tio) {
    int r;
    do {
      r = calls_.set(fd_, TCSANOW, &tio);
    } while (r < 0 && errno == EINTR);
    return r;
  }

  // Sets the device to tio and reads it back. A call that fails or settings
  // the device did not keep are noted for take_settings_failure; false only
  // when the call failed (as before the read-back).
  bool set_device(const termios& tio, const std::string& what) {
    if (set_retry(tio) < 0) {
      note_failure("cannot set " + what + ": " + std::strerror(errno));
      return false;
    }
    termios actual{};
    if (calls_.get(fd_, &actual) < 0)
      note_failure("cannot read back " + what + ": " + std::strerror(errno));
    else if (!settings_took(tio, actual))
      note_failure("cannot set " + what + ": the device kept other settings");
    return true;
  }

  void note_failure(std::string text) {
    if (settings_failure_.empty()) settings_failure_ = std::move(text);
  }

  // Lets queued output leave before the original settings come back, for
  // at most timeout_ms.
  void drain(int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
      service();
      int queued = 0;
      bool busy = !pending_.empty() ||
                  (ioctl_retry(fd_, TIOCOUTQ, &queued) == 0 && queued > 0);
      int64_t left = end - now_ms();
      if (!busy || left <= 0 || hung_up_) return;
      pollfd p{fd_, static_cast<short>(pending_.empty() ? 0 : POLLOUT), 0};
      poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
    }
  }

  std::string path_;
  TermiosCalls calls_;
  int fd_ = -1;
  int restore_slot_ = -1;
  termios original_{};
  termios current_{};
  std::string pending_;
  std::string in_;
  size_t in_pos_ = 0;
  bool hung_up_ = false;
  bool write_failed_ = false;
  bool breaking_ = false;
  bool pty_ = false;
  std::string settings_failure_;  // the first since the last take
};

}  // namespace

std::unique_ptr<HostLine> make_tty_line(std::string path,
                                        const TermiosCalls& calls) {
  return std::make_unique<TtyLine>(std::move(path), calls);
}

std::unique_ptr<HostLine> make_tty_line(std::string path) {
  return make_tty_line(std::move(path), TermiosCalls{});
}

}  // namespace pc
