// Standard output and the code page 437 writer, on a test machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::TestPc;

TEST(Output, WriteAndPrintfAndCodePage437) {
  TestPc pc;
  write(std::string_view("a\0b", 3));
  std::string long_text(1000, 'x');
  pc::printf("%s|%d|%%s\n", long_text.c_str(), -7);
  EXPECT_EQ(pc.output(), std::string("a\0b", 3) + long_text + "|-7|%s\n");
  write_cp437("\xB3\xFA\x03\r\n");
  EXPECT_EQ(pc.output(), "\xB3\xFA\x03\r\n");  // raw bytes by default
  pc.machine.set_cp437_utf8(true);
  write_cp437("\xB3\xFA\x03\x10\r\nA");
  EXPECT_EQ(pc.output(), "\u2502\u00B7\u2665\u25BA\r\nA");
  write("\xB3");  // plain writes pass unchanged
  EXPECT_EQ(pc.output(), "\xB3");
}

int g_settled = 0;
void settle_and_show() {
  ++g_settled;
  end_console_hold(true);
}
int g_breaks = 0;
void count_break(int) { ++g_breaks; }

// Held output on both streams and held actions wait in their order, call no
// hook, and happen or go at the end of the hold; a key read, the hold's end
// of time or a full queue settle first; a Control-Break waits for the end.
TEST(Output, HeldConsoleKeepsItsOrderAndSettlesWhenDue) {
  TestPc pc;
  auto action = [] { write("<beep>"); };
  for (bool show : {true, false}) {
    hold_console(monotonic_ms() + 500);
    pc::printf("a");
    report("warning");
    EXPECT_TRUE(hold_action(action, 55));
    write("b");
    EXPECT_EQ(held_ms(), 55);
    EXPECT_EQ(pc.output() + pc.errors(), "");
    end_console_hold(show);
    EXPECT_FALSE(console_held());
    EXPECT_EQ(pc.output(), show ? "a<beep>b" : "");
    EXPECT_EQ(pc.errors(), show ? "x10: warning\n" : "");
  }
  EXPECT_FALSE(hold_action(action, 55));  // not held: at once
  EXPECT_EQ(pc.output(), "");  // the action writes itself: not held, not run

  // Due by a key read, by the end of its time, by its size; a hook that is
  // being run (none set) keeps it held.
  g_settled = 0;
  set_break_handler(BreakAction::handler, count_break);
  for (int due = 0; due < 4; ++due) {
    SCOPED_TRACE(due);
    hold_console(monotonic_ms() + 500);
    before_console(settle_and_show);
    write("x");
    pc.machine.press_break();
    check_break();
    EXPECT_EQ(g_breaks, 0);
    if (due == 0) dos_key_available();
    if (due == 1) idle(monotonic_ms() + 500);
    if (due == 2) write(std::string(kMaxHeldBytes, 'y'));
    if (due == 3) before_console(nullptr);
    write("z");
    EXPECT_EQ(console_held(), due == 3);
    EXPECT_EQ(g_settled, std::min(due, 2) + 1);
    if (due == 3) end_console_hold(false);
    check_break();
    EXPECT_EQ(g_breaks, 1);
    g_breaks = 0;
    const std::string shown[] = {
        "xz", "xz", "x" + std::string(kMaxHeldBytes, 'y') + "z", ""};
    EXPECT_EQ(pc.output(), shown[due]);
    before_console(nullptr);
  }
}

}  // namespace
}  // namespace pc
