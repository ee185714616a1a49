// The box's device opened on a real pty: the box's line, the busy device's
// holder, another device at the path, and given up for the next one.
#include "daemon/box_device.h"

#include <fcntl.h>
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

}  // namespace
}  // namespace cp290d
