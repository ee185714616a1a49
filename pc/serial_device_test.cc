// The serial device: its messages, and open, lock, exclusive mode, settings
// read back and a busy device's holder on real ptys.
#include "pc/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line_termios.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace pc {
namespace {

using x10test::exclusive_mode_readable;
using x10test::PtyPair;

TEST(SerialDevice, EachFailureInOneForm) {
  const std::string advice =
      "the device is for group dialout: sudo usermod -aG dialout alice, then log in again";
  struct Case {
    SerialError error;
    int system_error;
    std::string holder, advice, text;
    // clang-format off
  } cases[] = {
      {SerialError::kCannotOpen, ENOENT, "", "", "No such file or directory"},
      {SerialError::kCannotOpen, EACCES, "", advice, "Permission denied (" + advice + ")"},
      {SerialError::kBusy, EBUSY, "", "", "Device or resource busy"},
      {SerialError::kBusy, EBUSY, "pid 7 (virsak)", "", "in use by pid 7 (virsak)"},
      {SerialError::kLocked, 0, "", "", "locked by another program"},
      {SerialError::kLocked, 0, "pid 7 (virsak)", "", "in use by pid 7 (virsak)"},
      {SerialError::kChanged, 0, "", "", "changed while it was opened"},
      {SerialError::kCannotSetUp, EIO, "", "", "Input/output error"},
      {SerialError::kNotSerial, 0, "", "", "is not a serial device"},
      {SerialError::kPortGone, 0, "", "", "cp290d's port is gone: is cp290d running?"},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(serial_error_text(c.error, c.system_error, c.holder, c.advice),
              c.text);

  const std::string what = "600 baud 8N1 raw";
  struct Outcome {
    SettingsOutcome outcome;
    std::string text;
    // clang-format off
  } outcomes[] = {
      {{SettingsOutcome::kTook, 0}, ""},
      {{SettingsOutcome::kRefused, EINVAL}, "cannot set " + what + ": Invalid argument"},
      {{SettingsOutcome::kNotReadBack, EIO}, "cannot read back " + what + ": Input/output error"},
      {{SettingsOutcome::kKeptOthers, 0}, "cannot set " + what + ": the device kept other settings"},
  };
  // clang-format on
  for (const Outcome& o : outcomes)
    EXPECT_EQ(settings_failure_text(o.outcome, what), o.text);
}

bool held_exclusively(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

// While one holds the device, exclusive mode is on, another is refused and
// this process named as the holder; a lock alone (no exclusive mode) keeps
// it too. Closing puts the original settings back and frees it.
TEST(SerialDevice, HeldUntilClosedAndTheHolderNamed) {
  if (!exclusive_mode_readable()) GTEST_SKIP() << "TIOCGEXCL is not here";
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  const std::string me = "in use by pid " + std::to_string(getpid()) + " (";
  termios before{};
  ASSERT_EQ(tcgetattr(pty.master_fd(), &before), 0);  // the slave's settings
  {
    SerialDevice device;
    ASSERT_TRUE(device.open(pty.slave_path())) << device.failure();
    EXPECT_TRUE(device.is_pseudo_terminal());
    EXPECT_TRUE(held_exclusively(device.fd()));
    EXPECT_EQ(cfgetospeed(&device.original()), cfgetospeed(&before));
    termios line = device.original();
    make_raw(line);
    cfsetospeed(&line, B600);
    cfsetispeed(&line, B600);
    EXPECT_EQ(device.set(line).result, SettingsOutcome::kTook);
    termios now{};
    ASSERT_EQ(tcgetattr(pty.master_fd(), &now), 0);
    EXPECT_EQ(cfgetospeed(&now), B600);

    SerialDevice second;  // root gets past the open; TIOCGEXCL stops it
    EXPECT_FALSE(second.open(pty.slave_path()));
    EXPECT_EQ(second.error(), SerialError::kBusy);
    EXPECT_TRUE(second.busy());
    EXPECT_EQ(second.failure().rfind(me, 0), 0u) << second.failure();
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.master_fd(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  // Another program's lock, exclusive or shared, keeps us out: ours is
  // taken exclusive.
  for (int lock : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(lock == LOCK_EX ? "exclusive" : "shared");
    int other = ::open(pty.slave_path().c_str(),
                       O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << "exclusive mode outlived the device";
    EXPECT_FALSE(held_exclusively(other));
    ASSERT_EQ(flock(other, lock | LOCK_NB), 0)
        << "the lock outlived the device";
    SerialDevice locked_out;
    EXPECT_FALSE(locked_out.open(pty.slave_path()));
    EXPECT_EQ(locked_out.error(), SerialError::kLocked);
    EXPECT_EQ(locked_out.failure().rfind(me, 0), 0u) << locked_out.failure();
    EXPECT_FALSE(held_exclusively(other));  // the refused one set nothing
    close(other);
    EXPECT_TRUE(locked_out.open(pty.slave_path())) << locked_out.failure();
  }
}

// A device that cannot be opened, another device than the one asked for at
// the path, or no terminal, is refused with nothing left locked or
// exclusive; a link to a pseudo-terminal that is gone is cp290d's port.
TEST(SerialDevice, RefusedOpenLeavesNothingHeld) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  x10test::TempDir dir;
  std::string gone = dir.file("port"), elsewhere = dir.file("other");
  ASSERT_EQ(symlink("/dev/pts/999999", gone.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("nothing").c_str(), elsewhere.c_str()), 0);
  struct Case {
    std::string path;
    dev_t only;
    SerialError error;
    const char* failure;
  };
  std::vector<Case> cases = {
      {dir.file("ttyS9"), 0, SerialError::kCannotOpen,
       "No such file or directory"},
      {pty.slave_path(), makedev(1, 3), SerialError::kChanged,
       "changed while it was opened"},
      {dir.write("file", "x"), 0, SerialError::kNotSerial,
       "is not a serial device"},
      {dir.fifo("fifo"), 0, SerialError::kNotSerial, "is not a serial device"},
      {gone, 0, SerialError::kPortGone,
       "cp290d's port is gone: is cp290d running?"},
      {elsewhere, 0, SerialError::kCannotOpen, "No such file or directory"},
  };
  // A device that is no terminal, made in the folder (as root).
  std::string null = dir.device("null", 1, 3);
  if (!null.empty())
    cases.push_back(
        {null, 0, SerialError::kNotSerial, "is not a serial device"});
  for (const Case& c : cases) {
    SerialDevice device;
    EXPECT_FALSE(device.open(c.path, c.only));
    EXPECT_EQ(device.error(), c.error);
    EXPECT_FALSE(device.busy());
    EXPECT_EQ(device.failure(), c.failure);
    EXPECT_EQ(device.fd(), -1);
    SerialDevice next;
    EXPECT_TRUE(next.open(pty.slave_path()))
        << c.path << ": " << next.failure();
  }
}

int refuse_settings(int, int, const termios*) {
  errno = EINVAL;
  return -1;
}

// What the device kept is read back after each setting: a pty keeps 600
// baud 8N1 but makes 7E1 8 bits without parity.
TEST(SerialDevice, SettingsAreReadBack) {
  struct Case {
    TermiosCalls calls;
    LineSettings line;
    SettingsOutcome::Result result;
    int system_error;
    // clang-format off
  } cases[] = {
      {{}, {600, 8, 'N', 1, false}, SettingsOutcome::kTook, 0},
      {{}, {600, 7, 'E', 1, false}, SettingsOutcome::kKeptOthers, 0},
      {{::tcgetattr, refuse_settings}, {600, 8, 'N', 1, false}, SettingsOutcome::kRefused, EINVAL},
  };
  // clang-format on
  for (const Case& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    SerialDevice device(c.calls);
    ASSERT_TRUE(device.open(pty.slave_path())) << device.failure();
    termios line = device.original();
    make_raw(line);
    set_line_settings(line, c.line);
    SettingsOutcome outcome = device.set(line);
    EXPECT_EQ(outcome.result, c.result) << c.line.data_bits << c.line.parity;
    EXPECT_EQ(outcome.system_error, c.system_error);
    EXPECT_EQ(outcome.set(), c.result != SettingsOutcome::kRefused);
  }
}

}  // namespace
}  // namespace pc
