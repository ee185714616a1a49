// The process core under every end-to-end test: what a child is given
// reaches it, a child that will not end is killed within the bound, and one
// that cannot be run says why.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/host_clock.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

std::string read_link(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::read_symlink(path, ignored).string();
}

TEST(Process, GivesItsOutputExitCodeAndEnvironment) {
  std::vector<std::string> env = {"NAME=one", "KEEP=yes"};
  set_variable(env, "NAME=two");
  drop_variable(env, "KEEP");
  OutputPipe out;
  ASSERT_TRUE(out.ok());
  Launch launch{"/bin/sh", {"-c", "echo \"$NAME${KEEP:-}\"; exit 3"}, env};
  launch.out = out.write_end();
  Process child;
  ASSERT_TRUE(child.start(launch)) << child.error();
  out.close_write_end();
  EXPECT_FALSE(child.running(10000));
  EXPECT_EQ(child.exit_code(), 3);
  while (!out.ended()) out.read(100);
  EXPECT_EQ(out.text(), "two\n");
}

TEST(Process, OneThatIgnoresTheSignalIsKilledAndReaped) {
  pid_t pid = -1;
  {
    Launch launch{"/bin/sh", {"-c", "trap '' TERM; exec sleep 60"}, {}};
    Process child;
    ASSERT_TRUE(child.start(launch)) << child.error();
    EXPECT_TRUE(child.running(200));
    EXPECT_EQ(child.stop(SIGTERM, 300), -1);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.stop(SIGTERM), -1);  // once ended, just how

    Process left_running;
    ASSERT_TRUE(left_running.start(launch));
    pid = left_running.pid();
  }
  // Its object gone, nothing of it is left to wait for.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// As root, a program given a folder to write in writes there and nowhere
// else.
TEST(Process, WritableOnlyKeepsTheRestOfTheMachineAsItIs) {
  pid_t probe = fork();
  if (probe == 0) _exit(geteuid() == 0 && unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "no mount namespace of its own here (root only)";
  TempDir dir, outside;
  Launch launch{"/bin/sh",
                {"-c", "echo in >\"$0/in\"; echo out >\"$1/out\"", dir.path(),
                 outside.path()},
                {}};
  launch.writable_only = dir.path();
  Process child;
  ASSERT_TRUE(child.start(launch)) << child.error();
  EXPECT_FALSE(child.running(5000));
  EXPECT_NE(child.exit_code(), 0);  // the second write failed
  EXPECT_EQ(read_file(dir.file("in")), "in\n");
  EXPECT_TRUE(outside.entries().empty());
}

TEST(Process, OneThatCannotBeRunSaysWhy) {
  Process child;
  EXPECT_FALSE(child.start({"/no/such/program", {}, {}}));
  EXPECT_FALSE(child.started());
  EXPECT_EQ(child.error(), "/no/such/program: No such file or directory");
  EXPECT_FALSE(child.running());
}

// ---- What an interrupted test leaves ----------------------------------------

// Run only by the test below: a test holding a simulator (a program with a
// folder of its own) and a folder, until it is interrupted. It writes the
// simulator's pid to the file named by X10_LEFTOVERS_REPORT.
TEST(Leftovers, DISABLED_HoldsAProgramAndFolders) {
  const char* report = std::getenv("X10_LEFTOVERS_REPORT");
  ASSERT_NE(report, nullptr);
  TempDir dir;
  Simulator sim({"--link", dir.file("box")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::ofstream(report) << sim.pid() << "\nready\n";
  pause_ms(30000);
}

bool gone(pid_t pid) {
  // A zombie waiting for a parent that does not reap is gone too.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return stat.empty() ||
         (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
}

// A test interrupted as Ctrl-C interrupts it (SIGINT to the test's whole
// process group), or killed outright: the simulator it started and every
// folder it made (here in a temporary folder of its own) go with it.
TEST(Leftovers, AnInterruptedTestLeavesNoProcessAndNoFolder) {
  for (int signal_number : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    TempDir tmp;
    const std::string report = tmp.file("report");
    std::vector<std::string> env = current_environment();
    set_variable(env, "X10_LEFTOVERS_REPORT=" + report);
    set_variable(env, "TMPDIR=" + tmp.path());
    Launch launch{read_link("/proc/self/exe"),
                  {"--gtest_also_run_disabled_tests",
                   "--gtest_filter=Leftovers.DISABLED_HoldsAProgramAndFolders"},
                  env};
    Process test;
    ASSERT_TRUE(test.start(launch)) << test.error();
    ASSERT_TRUE(wait_for_text(report, "ready\n", 10000)) << read_file(report);
    pid_t sim = std::atoi(read_file(report).c_str());
    ASSERT_GT(sim, 0);
    // The report, the test's folder, the simulator's, the absent COM ports'.
    ASSERT_EQ(tmp.entries().size(), 4u);

    kill(-test.pid(),
         signal_number);  // its own process group, as ctest's under a terminal
    EXPECT_FALSE(test.running(5000));
    int64_t end = host_ms() + 5000;
    while (!(gone(sim) && tmp.entries().size() == 1) && host_ms() < end)
      pause_ms(20);
    EXPECT_TRUE(gone(sim)) << "cp290sim " << sim << " still runs";
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"report"});
  }
}

}  // namespace
}  // namespace x10test
