// cp290d when the system fails it: no descriptor for its signals, a watch
// that loses events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

// Blocked and never read, SIGTERM would leave only SIGKILL to stop the
// daemon: a signalfd that cannot be made stops it at the start, saying so.
TEST(Cp290dSystemFaults, NoSignalDescriptorStopsTheStart) {
#ifndef X10_NO_SIGNALFD
  GTEST_SKIP() << "no preloaded fault in a cross build";
#else
  TempDir dir;
  RunOptions options;
  options.timeout_ms = 5000;
  options.env = {std::string("LD_PRELOAD=") + X10_NO_SIGNALFD,
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunResult r = run_program(
      "cp290d", {"--device", dir.file("box"), "--port", dir.file("a")},
      options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "cp290d: cannot take signals: Too many open files\n");
  EXPECT_TRUE(dir.entries().empty()) << "set up without its signals";
#endif
}

// More opens and closes of a port than the watch can queue while cp290d
// is stopped, the port's last program gone among those lost: cp290d says
// so and counts the port's programs again, and so finds the port free;
// also when that program held it locked and exclusively, as the suite's
// programs do (exclusive mode the tty keeps after its holder has gone),
// and the next program finds it free.
TEST(Cp290dSystemFaults, AWatchThatOverflowsIsCountedAgain) {
  int queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 200000)
    GTEST_SKIP() << "the watch's queue holds " << queued;
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "held exclusively" : "held");
    TempDir dir;
    const std::string port = dir.file("a");
    Cp290dProcess daemon({"--device", dir.file("box"), "--port", port});
    ASSERT_TRUE(daemon.wait_for_log("port a: ")) << daemon.err();
    int held = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(daemon.wait_for_log("a: opened"));
    if (exclusive) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
    }

    ASSERT_EQ(kill(daemon.process().pid(), SIGSTOP), 0);
    for (int i = 0; i <= queued / 2 + 1; ++i) {
      int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
    close(held);  // past the queue's end: only a count sees it
    ASSERT_EQ(kill(daemon.process().pid(), SIGCONT), 0);
    EXPECT_TRUE(
        daemon.wait_for_log("port watch: opens and closes lost", 10000));
    EXPECT_TRUE(daemon.wait_for_log("a: closed")) << "still counted in use";
    int next = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    int still_exclusive = -1;
    EXPECT_EQ(ioctl(next, TIOCGEXCL, &still_exclusive), 0);
    EXPECT_EQ(still_exclusive, 0) << "the next program locked out";
    close(next);
    EXPECT_EQ(daemon.process().stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace x10test
