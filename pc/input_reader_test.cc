// The keyboard on a real terminal (a pty standing in for it): no echo and no
// line editing only while keys are wanted, and the user's settings back on
// every way out, a SIGTERM included.
#include "pc/input_reader.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "pc/signals.h"
#include "tests/support/pty_pair.h"

namespace pc {
namespace {

using x10test::PtyPair;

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
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_TRUE(canonical_with_echo(fd));
    close(fd);
  }
}

}  // namespace
}  // namespace pc
