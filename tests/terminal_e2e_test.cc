// A program at a user's terminal (a pty with line editing and echo on):
// answering No to the Control-Break question at a prompt leaves the prompt
// echoing what the user types, and the terminal as it was; a program ended
// by Control-C in an interactive shell leaves the shell's terminal as it was.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"

namespace x10test {
namespace {

// Reads the terminal until text shows (bounded); everything read so far.
std::string read_until(PtyPair& term, std::string& seen,
                       const std::string& text) {
  for (int i = 0; i < 100 && seen.find(text) == std::string::npos; ++i)
    seen += term.read_until_quiet(50, 100);
  return seen;
}

// The child's exit code, waited for five seconds at most (then killed).
int wait_bounded(Process& child) {
  if (child.running(5000)) child.stop(SIGKILL);
  return child.exit_code();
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

  // The terminal is its standard streams, not its controlling terminal.
  Launch launch{bin_dir() + "/quendal", {}, absent_com_ports()};
  set_variable(launch.env, "X10COM1=" + sim.device());
  launch.env.push_back("X10_FAKE_TIME=1996-03-05 07:45:30");
  launch.env.push_back("LC_ALL=C");
  launch.in = launch.out = launch.err = user;
  launch.own_session = false;
  Process quendal;
  ASSERT_TRUE(quendal.start(launch)) << quendal.error();

  std::string seen;
  read_until(term, seen, "Enter new time: ");
  ASSERT_NE(seen.find("Current Powerhouse time is 09:53"), std::string::npos)
      << seen;
  kill(quendal.pid(), SIGINT);
  read_until(term, seen, "Do you wish to quit? ");
  ASSERT_TRUE(term.write("n"));
  read_until(term, seen, "Continues ***");
  ASSERT_TRUE(term.write("7:30\n"));
  read_until(term, seen, "Enter new day: ");
  ASSERT_TRUE(term.write("\n"));

  int code = wait_bounded(quendal);
  seen += term.read_until_quiet(50, 500);
  EXPECT_EQ(code, 0) << seen;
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
bool start_shell(Process& shell, PtyPair& term, const TempDir& dir) {
  Descriptor fd = open_descriptor(term.slave_path(), O_RDWR | O_NOCTTY);
  Launch launch{"/bin/sh", {"-i"}, absent_com_ports()};
  launch.env.insert(launch.env.end(),
                    {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "PS1=$ ",
                     "LC_ALL=C", "X10_FAKE_TIME=1996-03-05 07:45:30"});
  launch.terminal = launch.in = launch.out = launch.err = fd.get();
  return fd.ok() && shell.start(launch);
}

TEST(TerminalE2e, ControlCAtTheHelpPauseLeavesTheShellsTerminal) {
  PtyPair term;
  ASSERT_TRUE(term.ok()) << term.error();
  int user = ::open(term.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(user, 0);
  make_cooked(user);
  TempDir dir;
  Process shell;
  ASSERT_TRUE(start_shell(shell, term, dir)) << shell.error();
  std::string seen;
  // Each step waits for the output of a marker that its own echo lacks.
  ASSERT_TRUE(term.write("stty -a > " + dir.file("before") + "; echo A''1\n"));
  read_until(term, seen, "A1\r\n");
  ASSERT_TRUE(term.write(shell_command(bin_dir() + "/korvand") + "\n"));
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
