#include "daemon/device_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cp290d {
namespace {

// A pipe that holds a page or so, its reader ours: a device that stops
// taking bytes until the test reads them.
struct SmallPipe {
  int fds[2] = {-1, -1};
  SmallPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    // A page where the system lets it be set; the default 64 KiB else.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  std::string drain() {
    std::string out;
    char buffer[8192];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, size_t(n));
    return out;
  }
};

std::vector<uint8_t> frame(char fill, size_t size) {
  return std::vector<uint8_t>(size, uint8_t(fill));
}

// Frames go whole or not at all: what the device stops taking waits up to
// the limit, a frame beyond it is refused entire (a stalled device), and
// what the device gets is whole frames in order.
TEST(DeviceOutput, WholeFramesOrAStall) {
  SmallPipe device;
  DeviceOutput out(2048);
  std::string sent;
  char fill = 'a';
  int stalled_at = -1;
  for (int i = 0; i < 200 && stalled_at < 0; ++i, ++fill) {
    std::vector<uint8_t> f = frame(fill, 700);
    DeviceOutput::Result r = out.send(device.fds[1], f);
    if (r == DeviceOutput::kStalled)
      stalled_at = i;
    else
      sent.append(f.begin(), f.end());
    ASSERT_NE(r, DeviceOutput::kFailed);
    EXPECT_LE(out.size(), 2048u);
  }
  ASSERT_GT(stalled_at, 0);
  // Up to the limit waiting, less than a frame free.
  EXPECT_GT(out.size() + 700, 2048u);

  std::string got = device.drain();
  EXPECT_EQ(out.flush(device.fds[1]), DeviceOutput::kWritten);
  EXPECT_FALSE(out.waiting());
  got += device.drain();
  EXPECT_EQ(got, sent);
}

TEST(DeviceOutput, AGoneDeviceFails) {
  signal(SIGPIPE, SIG_IGN);  // as cp290d has it
  SmallPipe device;
  close(device.fds[0]);
  device.fds[0] = -1;
  DeviceOutput out(2048);
  EXPECT_EQ(out.send(device.fds[1], frame('x', 10)), DeviceOutput::kFailed);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace cp290d
