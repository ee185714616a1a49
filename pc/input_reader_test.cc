// The keyboard on a real terminal (a pty standing in for it): no echo and no
// line editing only while keys are wanted, the user's settings back on every
// way out, a SIGTERM included, and while the program is stopped; a program
// that runs until stopped sees SIGTERM and SIGHUP as a request.
#include "pc/input_reader.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pc/machine.h"
#include "pc/signals.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::PtyPair;
using x10test::wait_child;

bool canonical_with_echo(int fd) {
  termios tio{};
  tcgetattr(fd, &tio);
  return (tio.c_lflag & ICANON) && (tio.c_lflag & ECHO);
}

// A terminal as a user has it: line editing and echo on.
int open_cooked(const PtyPair& pty) {
  int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(fd, &tio);
  tio.c_lflag |= ICANON | ECHO | ISIG;
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

TEST(InputReader, KeyModeOnlyWhileKeysAreWanted) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  {
    InputReader reader(fd);
    ASSERT_TRUE(reader.is_terminal());
    reader.key_mode();
    termios tio{};
    tcgetattr(fd, &tio);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(tio.c_lflag & ISIG);  // Control-C still breaks
    // One key, no Enter needed.
    ASSERT_TRUE(pty.write("k"));
    for (int i = 0; i < 200 && !reader.has_byte(); ++i) {
      usleep(5000);
      reader.read_available();
    }
    EXPECT_EQ(reader.take(), 'k');
    reader.line_mode();
    EXPECT_TRUE(canonical_with_echo(fd));
    reader.key_mode();
  }
  EXPECT_TRUE(canonical_with_echo(fd));  // the destructor restored it
  close(fd);
}

TEST(TerminalKeys, EscapeSequencesBecomeExtendedKeys) {
  struct Case {
    std::string chunk, keys;
  };
  // clang-format off
  const Case cases[] = {
      {"\x1b", "\x1b"},                       // ESC itself
      {"a\x1b", "a\x1b"},
      {"\x1b[A", std::string("\0\x48", 2)},  // up
      {"\x1bOB", std::string("\0\x50", 2)},  // down, application mode
      {"\x1b[6~", std::string("\0\x51", 2)}, // page down
      {"\x1bOP", std::string("\0\x3B", 2)},  // F1
      {"\x1b[1;5C", std::string("\0C", 2)},   // unknown: its final byte
      {"x\x1b[Dy", std::string("x\0\x4By", 4)},
      {"\x1b[", "\x1b["},                     // cut short: as it came
      {"\x1b\x1b[A", std::string("\x1b\0\x48", 3)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(pc_keys_from_terminal(c.chunk), c.keys);
  }
}

TEST(InputReader, ArrowKeyIsNoEscape) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  {
    InputReader reader(fd);
    reader.key_mode();
    ASSERT_TRUE(pty.write("\x1b[A"));
    for (int i = 0; i < 200 && reader.buffered() < 2; ++i) {
      usleep(5000);
      reader.read_available();
    }
    EXPECT_EQ(reader.take(), 0);
    EXPECT_EQ(reader.take(), 0x48);
  }
  close(fd);
}

// SIGTERM, and Control-Break while it has the system's default effect: the
// program ends by the signal, with the terminal as the user had it.
TEST(InputReader, EndingSignalsRestoreTheTerminal) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    int fd = open_cooked(pty);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      install_termination_handlers();
      set_sigint_disposition(BreakAction::system_default);
      InputReader reader(fd);
      reader.key_mode();
      raise(signal_number);
      _exit(3);  // not reached: the signal ends the process
    }
    int status = wait_child(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_TRUE(canonical_with_echo(fd));
    close(fd);
  }
}

// The child reports the first check that failed by its exit code; it ends
// by SIGTERM only when every check passed.
TEST(CatchTermination, RequestWakesTheWaitAndLeavesTheTerminal) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_termination_handlers();
    InputReader reader(fd);
    reader.key_mode();
    {
      Machine machine(make_real_clock());
      MachineScope scope(machine);
      catch_termination();
      if (termination_requested()) _exit(10);
      raise(SIGHUP);
      if (!termination_requested()) _exit(11);
      if (canonical_with_echo(fd)) _exit(12);  // the handler left it alone
      release_termination();
      catch_termination();
      std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGTERM);
      });
      // Each idle() ends by its slice at the latest: the bound of the loop.
      int rounds = 0;
      while (!termination_requested() && rounds++ < 50)
        idle(monotonic_ms() + 3600 * 1000);
      sender.join();
      if (!termination_requested()) _exit(13);
      if (canonical_with_echo(fd)) _exit(14);
    }
    // The machine is gone: the restoring handler is back.
    if (termination_requested()) _exit(15);
    raise(SIGTERM);
    _exit(16);
  }
  int status = wait_child(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_TRUE(canonical_with_echo(fd));
  close(fd);
}

// A key wait on a terminal where nobody types (the Control-Break question)
// ends once termination is requested, as at the end of input.
TEST(CatchTermination, RequestEndsAKeyWait) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fd, 0);
    int key = 0;
    {
      Machine machine(make_real_clock());
      MachineScope scope(machine);
      catch_termination();
      std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGTERM);
      });
      key = dos_read_key();
      sender.join();
    }
    _exit(key == -1 ? 0 : 20);
  }
  int status = wait_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(canonical_with_echo(fd));
  close(fd);
}

bool raw_keys(int fd) {
  termios tio{};
  tcgetattr(fd, &tio);
  return !(tio.c_lflag & (ICANON | ECHO)) && (tio.c_lflag & ISIG);
}

// A program whose standard input is the user's terminal fd, in a process
// group of its own (so that Control-Z stops it); its pid.
template <typename Body>
pid_t start_on_terminal(int fd, Body body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  dup2(fd, 0);
  install_termination_handlers();
  int code;
  {
    Machine machine(make_virtual_clock(820000000));
    MachineScope scope(machine);
    machine.capture_output();
    code = body();
  }  // the machine gives the terminal back as a program's end does
  _exit(code);
}

// The child passed every check (exit 0) and left fd in line mode; closes fd.
void expect_passed_and_restored(pid_t pid, int fd) {
  int status = wait_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_TRUE(canonical_with_echo(fd));
  close(fd);
}

int g_key_in_question = -2;
void read_the_answer(int) { g_key_in_question = dos_read_key(); }

// A Control-Break answered during a wait that wanted no keys: the terminal
// is back in line mode once the answer is read.
TEST(BreakQuestion, LineModeComesBackAfterTheAnswer) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(pty.write("n"));
  pid_t pid = start_on_terminal(fd, [&] {
    set_break_handler(BreakAction::handler, read_the_answer);
    current_machine().press_break();
    idle(monotonic_ms() + 1000);
    if (g_key_in_question != 'n') return 10;
    return canonical_with_echo(0) ? 0 : 11;
  });
  ASSERT_GT(pid, 0);
  expect_passed_and_restored(pid, fd);
}

// Control-Z at a key wait: the user has a line-mode terminal while the
// program is stopped, and the key wait has its modes again after fg.
TEST(StopAndContinue, TerminalIsTheUsersWhileStoppedAndKeysAfter) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  int fd = open_cooked(pty);
  ASSERT_GE(fd, 0);
  pid_t pid = start_on_terminal(fd, [&] {
    if (dos_key_available() != 0 || !raw_keys(0)) return 10;
    raise(SIGTSTP);
    // Continued: the next key wait takes its modes back.
    if (dos_key_available() != 0) return 11;
    return raw_keys(0) ? 0 : 12;
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t r = 0;
  for (int i = 0;
       i < 500 && (r = waitpid(pid, &status, WNOHANG | WUNTRACED)) == 0; ++i)
    usleep(10000);
  ASSERT_EQ(r, pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_TRUE(canonical_with_echo(fd));
  kill(pid, SIGCONT);
  expect_passed_and_restored(pid, fd);
}

}  // namespace
}  // namespace pc
