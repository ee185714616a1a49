// A serial device held by one program: opened without becoming the
// controlling tty, locked (flock, then exclusive mode, which root passes,
// so it asks first whether another holds it so), its original settings
// kept, new ones read back after they are set. Used by the programs' tty line and by cp290d; it
// knows nothing of the stand-in PC. Interrupted calls are retried inside.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

namespace pc {

// The termios calls, replaceable so that tests can make a device refuse its
// settings or keep others.
struct TermiosCalls {
  int (*get)(int fd, termios* tio) = ::tcgetattr;
  int (*set)(int fd, int actions, const termios* tio) = ::tcsetattr;
};

// Why a device could not be had. Each has its text; where a system call
// failed, its errno text is said as well (alone where the text is empty).
enum class SerialError {
  kNone,
  kCannotOpen,   // open(2) failed (for EACCES, the group to join as well)
  kBusy,         // open said EBUSY, or another holds it in exclusive mode
  kLocked,       // another program holds its lock
  kChanged,      // another device than the one asked for is at the path
  kCannotLock,   // flock(2) failed otherwise
  kCannotSetUp,  // reading its settings or setting exclusive mode failed
  kNotSerial,    // a file, a FIFO, /dev/null: no terminal
  kPortGone,     // a link to a pseudo-terminal that is gone: cp290d's port
};

// kBusy and kLocked name holder ("pid 1234 (virsak)") when one is known:
// "in use by pid 1234 (virsak)". advice follows in brackets when not empty.
std::string serial_error_text(SerialError error, int system_error,
                              const std::string& holder,
                              const std::string& advice);

// What became of settings asked of a device.
struct SettingsOutcome {
  enum Result { kTook, kRefused, kNotReadBack, kKeptOthers } result = kTook;
  int system_error = 0;  // for kRefused and kNotReadBack
  // Whether the call that sets them succeeded (the device may differ).
  bool set() const { return result != kRefused; }
};
// "cannot set 600 baud 8N1 raw: Invalid argument" and the like, what being
// the settings in words; "" for kTook.
std::string settings_failure_text(const SettingsOutcome& outcome,
                                  const std::string& what);

class SerialDevice {
 public:
  explicit SerialDevice(const TermiosCalls& calls = {}) : calls_(calls) {}
  ~SerialDevice() { close(); }
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens path for reading and writing, non-blocking. only: the device
  // number it must hold, checked on the open descriptor before anything is
  // locked or set; 0 for any. False with error() and failure() set.
  bool open(const std::string& path, dev_t only = 0);
  // Sets tio now and reads the device's settings back.
  SettingsOutcome set(const termios& tio);
  // Drops the bytes that came before the open (and, unsent_too, those still
  // waiting to go out).
  void discard_waiting(bool unsent_too);
  // An ioctl on the device (modem lines, output queue): its result.
  int control(unsigned long request, void* arg);
  // Puts the original settings back, lifts exclusive mode and the lock, and
  // closes. Nothing when not open.
  void close();
  // The descriptor, which the caller now owns: close_serial_device() gives
  // it up as close() would, less the original settings.
  int release();

  int fd() const { return fd_; }
  const termios& original() const { return original_; }
  // A pty's slave: the far side is a program, not a device.
  bool is_pseudo_terminal() const { return pty_; }
  SerialError error() const { return error_; }
  // Another program has the device (kBusy, kLocked).
  bool busy() const {
    return error_ == SerialError::kBusy || error_ == SerialError::kLocked;
  }
  // error() in words, as serial_error_text gives it.
  const std::string& failure() const { return failure_; }

 private:
  bool fail(SerialError error, int system_error, const std::string& path);
  int set_retry(const termios& tio);

  TermiosCalls calls_;
  int fd_ = -1;
  termios original_{};
  bool pty_ = false;
  SerialError error_ = SerialError::kNone;
  std::string failure_;
};

// Lifts exclusive mode and the lock from a released descriptor and closes it.
void close_serial_device(int fd);

}  // namespace pc
