// Who holds a busy device, from /proc/locks and from a real lock on a pty.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pc/device_access.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::PtyPair;
using x10test::wait_child;

TEST(LockHolder, TheLineOfTheLockOnThatFile) {
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 300 00:05:88 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 400 00:1e:6 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 401 00:1e:6 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 fd:01:6 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 500 fd:01:6 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 600 103:02:4294967302 0 EOF\n"
      "garbage\n";
  // Inodes past 32 bits, as a 64-bit kernel shows them, even to a 32-bit
  // program.
  struct Case {
    unsigned major_dev, minor_dev;
    ino_t ino;
    long pid;
  } cases[] = {{0, 5, 88, 300},
               {0, 0x1e, 6, 400},
               {0xfd, 1, 6, 500},
               {0, 0x1e, 7, 0},
               {0, 5, 6, 0},
               {0x103, 2, 4294967302u, 600},
               {0xfd, 1, 4294967302u, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(lock_holder_pid(locks, makedev(c.major_dev, c.minor_dev), c.ino),
              c.pid)
        << c.major_dev << ":" << c.minor_dev << ":" << c.ino;
}

// A program that has the device open without its lock (a terminal watching
// it, here the test itself, the lower pid) is not the one named.
TEST(LockHolder, NamesTheProcessWithTheLockNotTheFirstWithTheDeviceOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(10);
    if (::write(ready[1], "y", 1) != 1) _exit(11);
    alarm(30);  // ends it should the test not
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  close(ready[0]);
  std::string holder = lock_holder(pty.slave_path());
  kill(pid, SIGKILL);
  wait_child(pid);
  EXPECT_EQ(holder.rfind("pid " + std::to_string(pid) + " (", 0), 0u) << holder;
  EXPECT_EQ(lock_holder(pty.slave_path()), "");
  EXPECT_EQ(lock_holder("/nonexistent/ttyS9"), "");
}

}  // namespace
}  // namespace pc
