// The tty host line on real pseudo-terminals: locking, termios, and bytes
// both ways through the UART model.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/signals.h"
#include "pc/tty_line.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::exclusive_mode_readable;
using x10test::PtyPair;
using x10test::wait_child;

// "pid N (name)" of this process, as a lock holder is named.
std::string self_name() {
  char name[64] = "";
  int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? ::read(fd, name, sizeof name - 1) : 0;
  if (fd >= 0) close(fd);
  std::string comm(name, n > 0 ? size_t(n) : 0);
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return "pid " + std::to_string(getpid()) + " (" + comm + ")";
}

TEST(TtyLine, SecondOpenIsRefusedWhileLocked) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  auto first = make_tty_line(pty.slave_path());
  auto second = make_tty_line(pty.slave_path());
  std::string reason;
  ASSERT_TRUE(first->open(reason)) << reason;
  EXPECT_TRUE(first->is_pseudo_terminal());
  EXPECT_FALSE(second->open(reason));
  // root too: it asks whether the device is held exclusively. The holder of
  // the lock is named: here this very process.
  EXPECT_EQ(reason, "in use by " + self_name());
  first->close();
  EXPECT_TRUE(second->open(reason)) << reason;
}

// Another program (a terminal program, a modem manager) holds the device in
// exclusive mode without our lock: refused as busy, root or not.
TEST(TtyLine, DeviceHeldExclusivelyIsBusy) {
  if (!exclusive_mode_readable()) GTEST_SKIP() << "TIOCGEXCL is not here";
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int other = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  auto line = make_tty_line(pty.slave_path());
  std::string reason;
  EXPECT_FALSE(line->open(reason));
  EXPECT_EQ(reason, std::strerror(EBUSY));
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  EXPECT_TRUE(line->open(reason)) << reason;
  line->close();
  close(other);
}

// A plain user cannot get past TIOCEXCL nor the lock. The child drops to
// nobody on a pty it owns; it reports by exit code.
TEST(TtyLine, LockHoldsForAPlainUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  struct stat st {};
  ASSERT_EQ(stat(pty.slave_path().c_str(), &st), 0);
  if (chown(pty.slave_path().c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "cannot hand the pty to nobody";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    auto line = make_tty_line(pty.slave_path());
    std::string reason;
    if (!line->open(reason)) _exit(11);
    int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) _exit(12);  // TIOCEXCL let a second open through
    if (errno != EBUSY) _exit(13);
    auto other = make_tty_line(pty.slave_path());
    if (other->open(reason) || reason != "in use by " + self_name()) _exit(14);
    _exit(0);
  }
  int status = wait_child(pid);
  chown(pty.slave_path().c_str(), st.st_uid, st.st_gid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 10)
    GTEST_SKIP() << "cannot become nobody here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user outside the device's group is told which group and how to join.
TEST(TtyLine, DeviceThisUserMayNotUseNamesItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group here";
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  struct stat st {};
  ASSERT_EQ(stat(pty.slave_path().c_str(), &st), 0);
  ASSERT_EQ(chown(pty.slave_path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.slave_path().c_str(), 0660), 0);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    auto line = make_tty_line(pty.slave_path());
    std::string reason;
    if (line->open(reason)) _exit(11);
    ssize_t n = ::write(said[1], reason.data(), reason.size());
    _exit(n == ssize_t(reason.size()) ? 0 : 12);
  }
  close(said[1]);
  int status = wait_child(pid);
  char text[512];
  ssize_t n = ::read(said[0], text, sizeof text);
  close(said[0]);
  chown(pty.slave_path().c_str(), st.st_uid, st.st_gid);
  chmod(pty.slave_path().c_str(), st.st_mode & 07777);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 10)
    GTEST_SKIP() << "cannot become nobody here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  passwd* nobody = getpwuid(65534);
  std::string user = nobody ? nobody->pw_name : "USER";
  EXPECT_EQ(
      std::string(text, n > 0 ? size_t(n) : 0),
      "Permission denied (the device is for group dialout: sudo usermod -aG dialout " +
          user + ", then log in again)");
}

TEST(TtyLine, SettingsAreAppliedAndTheOriginalRestored) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  termios before{};
  ASSERT_EQ(tcgetattr(pty.master_fd(), &before), 0);  // the slave's settings
  auto line = make_tty_line(pty.slave_path());
  std::string reason;
  ASSERT_TRUE(line->open(reason)) << reason;
  LineSettings s;
  // A pty keeps speed and stop bits but forces 8 bits without parity.
  s.baud = 600;
  s.stop_bits = 2;
  line->apply(s);
  line->set_modem_control(true, true);  // no modem lines on a pty: ignored
  EXPECT_EQ(line->modem_status(), kMsrDsr | kMsrCts | kMsrDcd);
  termios now{};
  ASSERT_EQ(tcgetattr(pty.master_fd(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), B600);
  EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CRTSCTS),
            static_cast<tcflag_t>(CS8 | CSTOPB | CLOCAL));
  EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG));
  line->close();
  ASSERT_EQ(tcgetattr(pty.master_fd(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before));
  EXPECT_EQ(now.c_cflag, before.c_cflag);
}

TEST(TtyLine, UnopenableDeviceIsReportedWithItsPath) {
  Machine machine(make_real_clock());
  MachineScope scope(machine);
  machine.capture_output();
  machine.set_program_name("virsak");
  x10test::TempDir dir;
  machine.set_line(1, make_tty_line(dir.file("ttyS9")));
  host_line_open(1);
  EXPECT_EQ(machine.take_errors(), "virsak: COM1 (" + dir.file("ttyS9") +
                                       "): No such file or directory\n");
  EXPECT_EQ(peek_word(0x40, 0), 0);
}

int refuse_settings(int, int, const termios*) {
  errno = EINVAL;
  return -1;
}
int read_seven_bits(int fd, termios* tio) {
  int r = tcgetattr(fd, tio);
  tio->c_cflag = (tio->c_cflag & ~CSIZE) | CS7;
  return r;
}

// A device that refuses the line settings, or keeps others, is named once
// on standard error, however often the program sets the line or reopens it;
// a pty takes 600 baud 8N1 raw and nothing is said.
TEST(TtyLine, SettingsThatDoNotTakeAreReportedOnce) {
  struct Case {
    TermiosCalls calls;
    const char* failure;
  } cases[] = {
      {{}, nullptr},
      {{::tcgetattr, refuse_settings}, "cannot set raw mode: Invalid argument"},
      {{read_seven_bits, ::tcsetattr},
       "cannot set 600 baud 8N1 raw: the device kept other settings"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    Machine machine(make_virtual_clock(0));
    MachineScope scope(machine);
    machine.capture_output();
    machine.set_program_name("virsak");
    machine.set_line(1, make_tty_line(pty.slave_path(), c.calls));
    for (int opening = 0; opening < 2; ++opening) {
      host_line_open(1);
      ASSERT_EQ(peek_word(0x40, 0), 0x3F8);  // the port is there all the same
      for (uint8_t divisor : {192, 96, 192}) {
        outb(0x3FB, 0x80);
        outb(0x3F8, divisor);
        outb(0x3F9, 0);
        outb(0x3FB, 0x03);
      }
      host_line_close(1);
    }
    std::string expected;
    if (c.failure)
      expected = "virsak: COM1 (" + pty.slave_path() + "): " + c.failure + "\n";
    EXPECT_EQ(machine.take_errors(), expected);
  }
}

// The UART on COM1 over a pty, with the real clock and no driver: the byte
// written to THR comes out of the master, and a byte written to the master
// reaches RBR through idle().
TEST(TtyLine, BytesBothWaysThroughTheUart) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  Machine machine(make_real_clock());
  MachineScope scope(machine);
  machine.capture_output();
  machine.set_input("");
  machine.set_line(1, make_tty_line(pty.slave_path()));
  host_line_open(1);
  ASSERT_EQ(peek_word(0x40, 0), 0x3F8) << machine.take_errors();
  outb(0x3FB, 0x80);
  outb(0x3F8, 192);
  outb(0x3F9, 0);
  outb(0x3FB, 0x03);
  outb(0x3FC, 0x0B);
  for (uint8_t b : {0x00, 0xFF, 0x0D, 0x0A, 0x11}) outb(0x3F8, b);
  EXPECT_EQ(pty.read(5, 2000), std::string("\x00\xFF\r\n\x11", 5));
  ASSERT_TRUE(pty.write(std::string("\x13\r", 2)));
  std::string got;
  int64_t end = monotonic_ms() + 3000;
  while (got.size() < 2 && monotonic_ms() < end) {
    idle(end);
    if (inb(0x3FD) & 0x01) got.push_back(static_cast<char>(inb(0x3F8)));
  }
  EXPECT_EQ(got, std::string("\x13\r", 2));  // raw: nothing translated
}

// A report the box sent while no program had the port open is not read as
// the answer to the next program's request.
TEST(TtyLine, BytesLeftBeforeOpenAreDiscarded) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  Machine machine(make_real_clock());
  MachineScope scope(machine);
  ASSERT_TRUE(pty.write(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x01stale", 12)));
  auto line = make_tty_line(pty.slave_path());
  std::string reason;
  ASSERT_TRUE(line->open(reason)) << reason;
  ASSERT_TRUE(pty.write("new"));
  std::string got;
  for (int64_t end = monotonic_ms() + 2000;
       got.size() < 3 && monotonic_ms() < end;) {
    int byte = line->receive();
    if (byte >= 0) {
      got.push_back(static_cast<char>(byte));
    } else {
      pollfd p{line->poll_fd(), POLLIN, 0};
      poll(&p, 1, 50);
    }
  }
  EXPECT_EQ(got, "new");
}

int g_room = 0;
int test_room() { return g_room; }

// While the program's queue has no room the bytes wait in the tty: the wait
// sleeps instead of waking for them again and again, and they come in order
// once there is room.
TEST(TtyLine, BytesWaitOnTheLineWhileTheQueueIsFull) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  Machine machine(make_real_clock());
  MachineScope scope(machine);
  machine.set_input("");
  machine.set_line(1, make_tty_line(pty.slave_path()));
  host_line_open(1);
  g_room = 0;
  set_receive_room(1, test_room);
  ASSERT_TRUE(pty.write("abc"));
  int calls = 0;
  for (int64_t end = monotonic_ms() + 300; monotonic_ms() < end; ++calls)
    idle(end);
  EXPECT_LT(calls, 20);
  EXPECT_EQ(inb(0x3FD) & 0x01, 0);  // nothing reached the UART
  g_room = 1;
  std::string got;
  for (int64_t end = monotonic_ms() + 2000;
       got.size() < 3 && monotonic_ms() < end;) {
    idle(end);
    if (inb(0x3FD) & 0x01) got.push_back(static_cast<char>(inb(0x3F8)));
  }
  EXPECT_EQ(got, "abc");
  set_receive_room(1, nullptr);
}

// Stands in for the host clock; records what a DOS set time would do to it.
class RecordingHostClock : public Clock {
 public:
  int64_t monotonic_ms() override { return 1000; }
  int64_t wall_ms() override { return 0; }
  bool sets_host_clock() const override { return true; }
  int set_time_of_day(int, int, int, int) override {
    ++sets;
    return 0;
  }
  int sets = 0;
};

TEST(HostClock, SetOnlyByAProgramRunAndNeverAgainstAPty) {
  auto owned = std::make_unique<RecordingHostClock>();
  RecordingHostClock* clock = owned.get();
  Machine machine(std::move(owned));
  MachineScope scope(machine);
  machine.capture_output();
  EXPECT_EQ(dos_set_time(10, 0, 0, 0), 0xFF);  // a test's machine
  machine.allow_host_clock_setting(true);
  EXPECT_EQ(dos_set_time(10, 0, 0, 0), 0);
  EXPECT_EQ(clock->sets, 1);
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  machine.set_line(1, make_tty_line(pty.slave_path()));
  host_line_open(1);
  host_line_close(1);
  EXPECT_EQ(dos_set_time(10, 0, 0, 0), 0xFF);  // the far side was a simulator
  EXPECT_EQ(clock->sets, 1);
}

// A program ended by SIGTERM while it holds the device: its settings come
// back and exclusive mode is lifted, so the next program is not refused.
TEST(TtyLine, EndingSignalGivesTheDeviceBack) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int watch = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watch, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(watch, &before), 0);
  ASSERT_NE(cfgetospeed(&before), B600);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_termination_handlers();
    auto line = make_tty_line(pty.slave_path());
    std::string reason;
    if (!line->open(reason)) _exit(10);
    LineSettings settings;
    settings.baud = 600;
    line->apply(settings);
    raise(SIGTERM);
    _exit(11);
  }
  int status = wait_child(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  termios after{};
  ASSERT_EQ(tcgetattr(watch, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  auto next = make_tty_line(pty.slave_path());
  std::string reason;
  EXPECT_TRUE(next->open(reason)) << reason;
  close(watch);
}

// The far side of a pty goes away: the line stops being waited on (it would
// report a hang-up at once for ever) while the machine runs on.
TEST(TtyLine, HungUpLineIsNoLongerWaitedOnAndIsGone) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  Machine machine(make_real_clock());
  MachineScope scope(machine);
  machine.set_input("");
  machine.capture_output();
  machine.set_line(1, make_tty_line(slave));
  host_line_open(1);
  ASSERT_GE(machine.line(1)->poll_fd(), 0);
  EXPECT_FALSE(host_line_gone(1));
  close(master);
  idle(monotonic_ms() + 50);
  idle(monotonic_ms() + 50);
  EXPECT_EQ(machine.line(1)->poll_fd(), -1);
  outb(0x3F8, 0x41);  // writes to a hung-up line are lost, not fatal
  // Gone, and said once, naming the device.
  EXPECT_TRUE(host_line_gone(1));
  EXPECT_TRUE(host_line_gone(1));
  EXPECT_FALSE(host_line_gone(2));
  EXPECT_EQ(machine.take_errors(),
            "x10: COM1 (" + slave +
                "): the device has gone away (hang-up or error)\n");
}

}  // namespace
}  // namespace pc
