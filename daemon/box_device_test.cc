// The box's device opened on a real pty: the box's line, the busy device's
// holder, another device at the path, and given up for the next one.
#include "daemon/box_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cp290d {
namespace {

TEST(BoxDevice, OpenedAt600RawHeldAndGivenUp) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  std::string reason, warning;
  bool busy = true;
  int fd = open_box_device(path, 0, reason, busy, warning);
  ASSERT_GE(fd, 0) << reason;
  EXPECT_FALSE(busy);
  EXPECT_EQ(warning, "");
  termios line{};
  ASSERT_EQ(tcgetattr(fd, &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B600);
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD | CRTSCTS),
            tcflag_t(CS8 | CLOCAL | CREAD));
  EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(line.c_iflag & (IXON | ICRNL));

  EXPECT_EQ(open_box_device(path, 0, reason, busy, warning), -1);
  EXPECT_TRUE(busy);
  EXPECT_EQ(reason.rfind("in use by pid " + std::to_string(getpid()) + " (", 0),
            0u)
      << reason;
  close_box_device(fd);

  EXPECT_EQ(open_box_device(path, makedev(1, 3), reason, busy, warning), -1);
  EXPECT_FALSE(busy);
  EXPECT_EQ(reason, "changed while it was opened");
  fd = open_box_device(path, 0, reason, busy, warning);
  EXPECT_GE(fd, 0) << reason;
  close_box_device(fd);
  close(master);
}

// What waited on the line before cp290d opened it (a report half a day
// old, noise) is not the box's output now.
TEST(BoxDevice, BytesWaitingWhenOpenedAreDiscarded) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  // The line held open raw, so that the bytes wait in it.
  int holder = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(holder, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(holder, TCSANOW, &raw), 0);
  const uint8_t report[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0x01, 0x62, 0x00, 0x80, 0x00, 0xE2};
  ASSERT_EQ(write(master, report, sizeof report), ssize_t(sizeof report));
  pollfd waiting{holder, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 2000), 1);  // they have reached the line

  std::string reason, warning;
  bool busy = false;
  int fd = open_box_device(path, 0, reason, busy, warning);
  ASSERT_GE(fd, 0) << reason;
  pollfd box{fd, POLLIN, 0};
  EXPECT_EQ(poll(&box, 1, 300), 0);
  // What the box says from now on comes through.
  ASSERT_EQ(write(master, report + 6, 1), 1);
  ASSERT_EQ(poll(&box, 1, 2000), 1);
  uint8_t byte = 0;
  EXPECT_EQ(read(fd, &byte, 1), 1);
  EXPECT_EQ(byte, 0x01);
  close_box_device(fd);
  close(holder);
  close(master);
}

}  // namespace
}  // namespace cp290d
