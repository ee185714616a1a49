// A program at a user's terminal (a pty with line editing and echo on):
// answering No to the Control-Break question at a prompt leaves the prompt
// echoing what the user types, and the terminal as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pty_pair.h"

namespace x10test {
namespace {

// Reads the terminal until text shows (bounded); everything read so far.
std::string read_until(PtyPair& term, std::string& seen, const std::string& text) {
  for (int i = 0; i < 100 && seen.find(text) == std::string::npos; ++i)
    seen += term.read_until_quiet(50, 100);
  return seen;
}

TEST(TerminalE2e, BreakAnsweredNoAtAPromptKeepsTheEcho) {
  Simulator sim({"--start", "Tue 09:53"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  PtyPair term;
  ASSERT_TRUE(term.ok()) << term.error();
  int user = ::open(term.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(user, 0);
  termios tio{};
  tcgetattr(user, &tio);
  tio.c_lflag |= ICANON | ECHO | ISIG;
  tcsetattr(user, TCSANOW, &tio);

  const std::string program = bin_dir() + "/quendal";
  const std::string com1 = "X10COM1=" + sim.device();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(user, 0);
    dup2(user, 1);
    dup2(user, 2);
    char* env[] = {const_cast<char*>(com1.c_str()),
                   const_cast<char*>("X10_FAKE_TIME=1996-03-05 07:45:30"),
                   const_cast<char*>("LC_ALL=C"), nullptr};
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, env);
    _exit(127);
  }

  std::string seen;
  read_until(term, seen, "Enter new time: ");
  ASSERT_NE(seen.find("Current Powerhouse time is 09:53"), std::string::npos) << seen;
  kill(pid, SIGINT);
  read_until(term, seen, "Do you wish to quit? ");
  ASSERT_TRUE(term.write("n"));
  read_until(term, seen, "Continues ***");
  ASSERT_TRUE(term.write("7:30\n"));
  read_until(term, seen, "Enter new day: ");
  ASSERT_TRUE(term.write("\n"));

  int status = -1;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (i == 199) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  seen += term.read_until_quiet(50, 500);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  // The typed time is echoed after the question's answer, not before it.
  std::size_t answer = seen.find("*** X10 Processing Continues ***");
  std::size_t echo = seen.find("7:30");
  ASSERT_NE(answer, std::string::npos) << seen;
  EXPECT_NE(echo, std::string::npos) << seen;
  EXPECT_GT(echo, answer) << seen;
  EXPECT_TRUE(sim.wait_for_log("07:30")) << sim.log();

  termios after{};
  tcgetattr(user, &after);
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO));
  close(user);
}

}  // namespace
}  // namespace x10test
