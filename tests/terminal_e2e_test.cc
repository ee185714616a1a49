// A program at a user's terminal (a pty with line editing and echo on):
// answering No to the Control-Break question at a prompt leaves the prompt
// echoing what the user types, and the terminal as it was; a program ended
// by Control-C in an interactive shell leaves the shell's terminal as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// The child's status, waited for five seconds at most (then killed).
int wait_bounded(pid_t pid) {
  int status = -1;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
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

  int status = wait_bounded(pid);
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

// The terminal as a shell user has it.
void make_cooked(int fd) {
  termios tio{};
  tcgetattr(fd, &tio);
  tio.c_iflag |= ICRNL;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  tio.c_cc[VINTR] = 3;
  tio.c_cc[VSUSP] = 26;
  tcsetattr(fd, TCSANOW, &tio);
}

// A plain interactive sh on the pty as its controlling terminal: it shows
// the modes a program left behind, where bash would put its own back.
pid_t start_shell(PtyPair& term, const TempDir& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  int fd = ::open(term.slave_path().c_str(), O_RDWR);
  if (fd < 0) _exit(126);
  ioctl(fd, TIOCSCTTY, 0);
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  const std::string home = "HOME=" + dir.path();
  char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home.c_str()),
                 const_cast<char*>("PS1=$ "), const_cast<char*>("LC_ALL=C"),
                 const_cast<char*>("X10_FAKE_TIME=1996-03-05 07:45:30"), nullptr};
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
  execve("/bin/sh", argv, env);
  _exit(127);
}

TEST(TerminalE2e, ControlCAtTheHelpPauseLeavesTheShellsTerminal) {
  PtyPair term;
  ASSERT_TRUE(term.ok()) << term.error();
  int user = ::open(term.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(user, 0);
  make_cooked(user);
  TempDir dir;
  pid_t shell = start_shell(term, dir);
  ASSERT_GT(shell, 0);
  std::string seen;
  // Each step waits for the output of a marker that its own echo lacks.
  ASSERT_TRUE(term.write("stty -a > " + dir.file("before") + "; echo A''1\n"));
  read_until(term, seen, "A1\r\n");
  ASSERT_TRUE(term.write(bin_dir() + "/korvand\n"));
  read_until(term, seen, "---more---");
  ASSERT_NE(seen.find("---more---"), std::string::npos) << seen;
  ASSERT_TRUE(term.write("\x03"));
  seen += term.read_until_quiet(300, 3000);
  ASSERT_TRUE(term.write("stty -a > " + dir.file("after") + "; echo B''2\n"));
  read_until(term, seen, "B2\r\n");
  ASSERT_TRUE(term.write("exit\n"));
  wait_bounded(shell);
  const std::string before = read_file(dir.file("before"));
  ASSERT_NE(before.find("icanon"), std::string::npos) << seen;
  EXPECT_EQ(read_file(dir.file("after")), before) << seen;
  close(user);
}

}  // namespace
}  // namespace x10test
