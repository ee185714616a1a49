// A tty as a UART's far side: a real serial port, or the slave of a pty.
// The device is locked right after a non-blocking open and what waited on
// it unread is discarded; the same object unlocks it and puts its original
// settings back.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pc/line_termios.h"
#include "pc/signals.h"
#include "pc/tty_line.h"

namespace pc {
namespace {

// Bytes the device refused (its buffer full) wait here; beyond this many the
// newest are dropped, as a full transmitter would lose them.
constexpr size_t kMaxPendingOutput = 65536;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TtyLine : public HostLine {
 public:
  TtyLine(std::string path, const TermiosCalls& calls)
      : path_(std::move(path)), device_(calls) {}
  ~TtyLine() override { close(); }

  std::string name() const override { return path_; }

  bool open(std::string& reason) override {
    if (device_.fd() >= 0) return true;
    if (!device_.open(path_)) {
      reason = device_.failure();
      return false;
    }
    restore_slot_ = register_restore(device_.fd(), device_.original(),
                                     kRestoreReleaseExclusive);
    current_ = device_.original();
    termios next = current_;
    make_raw(next);
    if (set_device(next, "raw mode")) current_ = next;
    // What came while nobody had the port open (a report the box sent to no
    // one) is not the reply to anything this program will ask.
    device_.discard_waiting(false);
    in_.clear();
    in_pos_ = 0;
    hung_up_ = false;
    write_failed_ = false;
    breaking_ = false;
    return true;
  }

  void close() override {
    if (device_.fd() < 0) return;
    drain(2000);
    device_.close();
    unregister_restore(restore_slot_);
    restore_slot_ = -1;
    pending_.clear();
    in_.clear();
    in_pos_ = 0;
  }

  void apply(const LineSettings& settings) override {
    if (device_.fd() < 0) return;
    termios next = current_;
    set_line_settings(next, settings);
    if (!same_termios(next, current_) && set_device(next, describe(settings)))
      current_ = next;
    // The break the driver holds for a few milliseconds: a standard break
    // from the device when the bit goes on, nothing when it goes off.
    if (settings.send_break && !breaking_) tcsendbreak(device_.fd(), 0);
    breaking_ = settings.send_break;
  }

  void set_modem_control(bool dtr, bool rts) override {
    if (device_.fd() < 0) return;
    // A pty has no modem lines and fails these; nothing to do then.
    int on = 0, off = 0;
    (dtr ? on : off) |= TIOCM_DTR;
    (rts ? on : off) |= TIOCM_RTS;
    if (on) device_.control(TIOCMBIS, &on);
    if (off) device_.control(TIOCMBIC, &off);
  }

  uint8_t modem_status() override {
    int bits = 0;
    if (device_.fd() < 0) return 0;
    if (device_.control(TIOCMGET, &bits) < 0)
      return kMsrDsr | kMsrCts | kMsrDcd;  // no modem lines: all present
    uint8_t msr = 0;
    if (bits & TIOCM_CTS) msr |= kMsrCts;
    if (bits & TIOCM_DSR) msr |= kMsrDsr;
    if (bits & TIOCM_RI) msr |= kMsrRi;
    if (bits & TIOCM_CD) msr |= kMsrDcd;
    return msr;
  }

  void transmit(uint8_t byte) override {
    if (device_.fd() < 0) return;
    if (pending_.empty()) {
      ssize_t n;
      do {
        n = ::write(device_.fd(), &byte, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1) return;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        write_failed_ = true;  // EIO: the device is gone
        return;
      }
    }
    if (pending_.size() < kMaxPendingOutput)
      pending_.push_back(static_cast<char>(byte));
  }

  int receive() override {
    if (device_.fd() < 0) return -1;
    if (in_pos_ >= in_.size()) {
      in_.clear();
      in_pos_ = 0;
      char buffer[256];
      ssize_t n;
      do {
        n = ::read(device_.fd(), buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // EIO: the far side of a pty went away (0: a tty hung up). Stop
        // polling the descriptor (it would report a hang-up for ever) but
        // keep trying on each pump.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
          hung_up_ = true;
        return -1;
      }
      hung_up_ = false;
      in_.assign(buffer, static_cast<size_t>(n));
    }
    return static_cast<uint8_t>(in_[in_pos_++]);
  }

  bool is_pseudo_terminal() const override {
    return device_.is_pseudo_terminal();
  }

  std::string take_line_settings_failure() override {
    std::string failure;
    failure.swap(settings_failure_);
    return failure;
  }

  bool gone() const override {
    return device_.fd() >= 0 && (hung_up_ || write_failed_);
  }

  int poll_fd() const override {
    return device_.fd() >= 0 && !hung_up_ ? device_.fd() : -1;
  }

  bool output_pending() const override { return !pending_.empty(); }

  void service() override {
    while (device_.fd() >= 0 && !pending_.empty()) {
      ssize_t n = ::write(device_.fd(), pending_.data(), pending_.size());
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
  // Sets the device to tio and reads it back. A call that fails or settings
  // the device did not keep are noted for take_line_settings_failure; false
  // only when the call failed (as before the read-back).
  bool set_device(const termios& tio, const std::string& what) {
    SettingsOutcome outcome = device_.set(tio);
    if (outcome.result != SettingsOutcome::kTook)
      note_failure(settings_failure_text(outcome, what));
    return outcome.set();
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
                  (device_.control(TIOCOUTQ, &queued) == 0 && queued > 0);
      int64_t left = end - now_ms();
      if (!busy || left <= 0 || hung_up_) return;
      pollfd p{device_.fd(), static_cast<short>(pending_.empty() ? 0 : POLLOUT),
               0};
      poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
    }
  }

  std::string path_;
  SerialDevice device_;
  int restore_slot_ = -1;
  termios current_{};
  std::string pending_;
  std::string in_;
  size_t in_pos_ = 0;
  bool hung_up_ = false;
  bool write_failed_ = false;
  bool breaking_ = false;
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
