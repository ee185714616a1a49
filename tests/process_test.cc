// The process core under every end-to-end test: what a child is given
// reaches it, a child that will not end is killed within the bound, and one
// that cannot be run says why.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace x10test {
namespace {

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

TEST(Process, OneThatCannotBeRunSaysWhy) {
  Process child;
  EXPECT_FALSE(child.start({"/no/such/program", {}, {}}));
  EXPECT_FALSE(child.started());
  EXPECT_EQ(child.error(), "/no/such/program: No such file or directory");
  EXPECT_FALSE(child.running());
}

}  // namespace
}  // namespace x10test
