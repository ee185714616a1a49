// cp290d when the system fails it: no descriptor for its signals, a watch
// that loses events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

// A process in a devpts instance of its own (as in a container) that holds
// the pty there of the same name as path; -1 when it cannot be made.
pid_t hold_same_name_elsewhere(const std::string& path) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") !=
            0 ||
        mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
      _exit(1);
    // Numbers from 0 in the new instance: ptys until one has the name.
    for (int i = 0; i < 4096; ++i) {
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      char name[64];
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
          ptsname_r(master, name, sizeof name) != 0)
        _exit(1);
      if (path != name) continue;
      if (open(name, O_RDWR | O_NOCTTY) < 0) _exit(1);
      if (write(ready[1], "y", 1) != 1) _exit(1);
      pause();
    }
    _exit(1);
  }
  close(ready[1]);
  char answer = 0;
  bool held = pid > 0 && read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  if (pid > 0 && !held) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return held ? pid : -1;
}

// More opens and closes of a port than the watch can queue while cp290d
// is stopped, the port's last program gone among those lost: cp290d says
// so and counts the port's programs again, and so finds the port free;
// also when that program held it locked and exclusively, as the suite's
// programs do (exclusive mode the tty keeps after its holder has gone),
// and the next program finds it free; and when a process elsewhere holds
// a pty of the same name in a devpts of its own (as root only).
TEST(Cp290dSystemFaults, AWatchThatOverflowsIsCountedAgain) {
  int queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 200000)
    GTEST_SKIP() << "the watch's queue holds " << queued;
  struct Case {
    const char* name;
    bool exclusive, stranger;
  } cases[] = {{"held", false, false},
               {"held exclusively", true, false},
               {"a pty of its name elsewhere", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool exclusive = c.exclusive;
    if (c.stranger && geteuid() != 0) continue;
    TempDir dir;
    const std::string port = dir.file("a");
    Cp290dProcess daemon({"--device", dir.file("box"), "--port", port});
    ASSERT_TRUE(daemon.wait_for_log("port a: ")) << daemon.err();
    pid_t stranger = -1;
    if (c.stranger) {
      char target[64] = {};
      ASSERT_GT(readlink(port.c_str(), target, sizeof target - 1), 0);
      stranger = hold_same_name_elsewhere(target);
      if (stranger < 0) continue;  // no devpts instance of its own here
    }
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
    if (stranger > 0) {
      kill(stranger, SIGKILL);
      waitpid(stranger, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace x10test
