#include "link/console.h"

#include <gtest/gtest.h>

#include <string>

#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/test_pc.h"

namespace x10 {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_link(); }
  void TearDown() override { reset_link(); }

  x10test::TestPc pc;
};

TEST_F(ConsoleTest, BeepDivisorAndLength) {
  struct Case {
    uint16_t frequency, hundredths;
    unsigned divisor;
    int ticks;
  };
  const Case cases[] = {
      {880, 10, 1355, 1}, {220, 20, 5423, 3}, {1800, 10, 662, 1},
      {100, 3, 11931, 0}, {10, 10, 53782, 1},  // 119318 does not fit: only its low 16 bits reach the timer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    std::size_t before = pc.machine.tones().size();
    beep(c.frequency, c.hundredths);
    ASSERT_EQ(pc.machine.tones().size(), before + 1);
    const pc::Tone& tone = pc.machine.tones().back();
    EXPECT_EQ(tone.divisor, c.divisor);
    // A BIOS tick is 1/18.2 s; the wait starts at an arbitrary point of a tick.
    EXPECT_LE(tone.duration_ms, (c.ticks + 1) * 55 + 5);
    EXPECT_GE(tone.duration_ms, c.ticks == 0 ? 0 : (c.ticks - 1) * 55);
    if (c.ticks == 0) {
      EXPECT_EQ(tone.duration_ms, 0);
    }
  }
  EXPECT_EQ(pc::inb(0x61) & 0x03, 0);  // speaker off again
}

TEST_F(ConsoleTest, BeepAtZeroHertzIsSilent) {
  beep(0, 10);
  EXPECT_TRUE(pc.machine.tones().empty());
}

TEST_F(ConsoleTest, DelaySecondsOnTheMonotonicClock) {
  int64_t start = pc::monotonic_ms();
  delay_seconds(3);
  int64_t elapsed = pc::monotonic_ms() - start;
  EXPECT_GT(elapsed, 3000);
  EXPECT_LE(elapsed, 4000);
}

const char kQuestion[] = "\nControl-Break detected.  Do you wish to quit? ";
const char kTerminated[] = "Yes\n\n*** X10 PROCESSING TERMINATED ***\n\n";
const char kContinues[] = "No\n\n*** X10 Processing Continues ***\n\n";

TEST_F(ConsoleTest, ControlBreakAnswers) {
  struct Case {
    const char* keys;
    int exit_code;  // -1: the run goes on
  };
  const Case cases[] = {{"y", 1},   {"Y", 1},  {"n", -1},
                        {"\n", -1}, {"q", -1}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys '" << c.keys << "'");
    reset_link();
    pc.output();
    pc.input(c.keys);
    int code = pc::call_program([] {
      control_break_handler(2);
      return -1;
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(pc.output(), std::string(kQuestion) +
                               (c.exit_code == 1 ? kTerminated : kContinues));
  }
}

// Break pressed while a reply is awaited: after "No" the wait goes on to its
// timeout; the second break's "y" closes the port and ends the run.
TEST_F(ConsoleTest, BreakDuringReceiveContinuesThenQuits) {
  pc.input("ny");
  int received = 0;
  int code = pc::call_program([&] {
    open_link(0, 0, 3);
    pc.machine.press_break();
    received = receive_byte();
    pc.machine.press_break();
    receive_byte();
    return 0;
  });
  EXPECT_EQ(received, -1);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(pc.output(),
            std::string(kQuestion) + kContinues + kQuestion + kTerminated);
  EXPECT_EQ(com1_port.installed, 0);  // the quit closed the link
}

}  // namespace
}  // namespace x10
