// Keyboard and line input, Control-Break and waiting, on a test machine.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/program.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::TestPc;

TEST(Keyboard, KeysFromInputThenEnd) {
  TestPc pc;
  pc.input("y\xFF");
  EXPECT_EQ(dos_key_available(), 1);
  EXPECT_EQ(dos_read_key(), 'y');
  EXPECT_EQ(dos_read_key(), 0xFF);
  EXPECT_EQ(dos_key_available(), 0);
  EXPECT_EQ(dos_read_key(), -1);
}

TEST(Keyboard, LinesShareTheBufferWithKeys) {
  TestPc pc;
  pc.input("ab\r\nsecond line is long\nk\nlast");
  char line[8];
  EXPECT_EQ(dos_read_key(), 'a');
  ASSERT_TRUE(dos_read_line(line, sizeof line));
  EXPECT_STREQ(line, "b");  // CR LF removed
  ASSERT_TRUE(dos_read_line(line, sizeof line));
  EXPECT_STREQ(line, "second ");  // the rest of the long line is dropped
  EXPECT_EQ(dos_read_key(), 'k');
  EXPECT_EQ(dos_read_key(), '\n');
  ASSERT_TRUE(dos_read_line(line, sizeof line));
  EXPECT_STREQ(line, "last");  // no line feed at the end
  EXPECT_FALSE(dos_read_line(line, sizeof line));
  EXPECT_STREQ(line, "");
}

int g_breaks = 0;
void count_break(int signal_number) {
  EXPECT_EQ(signal_number, SIGINT);
  ++g_breaks;
}

TEST(ControlBreak, HandlerRunsOnceAtTheNextDosCall) {
  TestPc pc;
  g_breaks = 0;
  set_break_handler(BreakAction::handler, count_break);
  pc.machine.press_break();
  EXPECT_EQ(g_breaks, 0);  // only a DOS call notices
  check_break();
  EXPECT_EQ(g_breaks, 1);
  check_break();
  EXPECT_EQ(g_breaks, 1);
  // The real signal only sets the flag; idle() runs the handler.
  std::raise(SIGINT);
  EXPECT_EQ(g_breaks, 1);
  idle(monotonic_ms() + 100);
  EXPECT_EQ(g_breaks, 2);
  // Ignored: pressed and forgotten.
  set_break_handler(BreakAction::ignore);
  pc.machine.press_break();
  std::raise(SIGINT);
  check_break();
  set_break_handler(BreakAction::handler, count_break);
  check_break();
  EXPECT_EQ(g_breaks, 2);
}

void quit_on_break(int) { dos_exit(1); }

TEST(ControlBreak, HandlerCanEndTheProgramFromAWait) {
  TestPc pc;
  set_break_handler(BreakAction::handler, quit_on_break);
  int code = call_program([&] {
    pc.machine.press_break();
    char line[16];
    dos_read_line(line, sizeof line);
    return 0;
  });
  EXPECT_EQ(code, 1);
  // The system default ends the program too.
  set_break_handler(BreakAction::system_default);
  pc.machine.press_break();
  EXPECT_EQ(call_program([] {
              idle(monotonic_ms() + 10);
              return 0;
            }),
            128 + SIGINT);
}

TEST(Idle, VirtualClockJumpsToTheNextByteOrTheWakeTime) {
  TestPc pc;
  host_line_open(1);
  int64_t start = monotonic_ms();
  idle(start + 3000);
  EXPECT_EQ(monotonic_ms(), start + 3000);  // nothing scheduled
  pc.peer.send({0x42}, 700);
  idle(start + 10000);
  EXPECT_EQ(monotonic_ms(), start + 3700);
  EXPECT_EQ(inb(0x3F8 + 5) & 0x01, 0x01);  // the byte is in the UART
  // RBR is full and nobody takes it: the next byte cannot move, so the wait
  // runs to its wake time instead of spinning.
  pc.peer.send({0x43}, 100);
  idle(start + 5000);
  EXPECT_EQ(monotonic_ms(), start + 5000);
  EXPECT_EQ(inb(0x3F8), 0x42);
  idle(start + 6000);
  EXPECT_EQ(inb(0x3F8), 0x43);
}

}  // namespace
}  // namespace pc
