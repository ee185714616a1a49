// PASKET against the stand-in CP290 on a pty: the frame it sends, the report
// it waits for, and command-line errors that never reach the port.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace x10test {
namespace {

RunResult pasket(const Simulator& sim, std::vector<std::string> args) {
  RunOptions options;
  options.device = sim.device();
  return run_program("pasket", args, options);
}

TEST(PasketE2e, DimWaitsForTheReport) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = pasket(sim, {"b16", "dim", "7"});
  EXPECT_EQ(r.out, "Waiting for command upload.\nCommand Successful.\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string log = sim.log();
  // Function byte 0x75, house B 0xE0, units 9-16 0x01, units 1-8 0x00.
  EXPECT_NE(log.find("received #1: 16 x FF, 01 75 E0 01 00 56"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("power line: house B units 16 dim level 7"),
            std::string::npos);
  EXPECT_NE(log.find("report sent: house B units 16 dim"), std::string::npos);
}

TEST(PasketE2e, FramesOfOtherCommands) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  struct Case {
    std::vector<std::string> args;
    const char* frame;
    const char* out;
    // clang-format off
  } cases[] = {
      {{"a3", "on"}, "01 02 60 00 20 82", "Waiting for command upload.\nCommand Successful.\n"},
      {{"C", "OFF"}, "01 03 20 FF FF 21", "Waiting for command upload.\nCommand Successful.\n"},
      {{"A17", "ON"}, "01 02 60 00 00 62", "Waiting for command upload.\nCommand Successful.\n"},
      // Last: its report comes after it has gone, as it would on a real line.
      {{"-w", "p16", "up", "15"}, "01 F6 C0 01 00 B7", "Command Successful.\n"},
  };
  // clang-format on
  int number = 0;
  for (const Case& c : cases) {
    RunResult r = pasket(sim, c.args);
    EXPECT_EQ(r.out, c.out) << c.frame;
    EXPECT_EQ(r.exit_code, 0) << c.frame;
    std::string expected =
        "received #" + std::to_string(++number) + ": 16 x FF, " + c.frame;
    EXPECT_NE(sim.log().find(expected), std::string::npos) << expected << "\n"
                                                           << sim.log();
  }
}

TEST(PasketE2e, UsageErrorsNeverTouchThePort) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // whole output, or its start for the help box
    // clang-format off
  } cases[] = {
      {{"Q1", "ON"}, 1, "Unrecognized House code.  Retry with one of A thru P.\n"},
      {{"a1"}, 1, "No command entered.  Retry with command of ON, OFF, DIM, UP or FADE.\n"},
      {{"a1", "blink"}, 1, "Unrecognized command.  Command must be one of ON, OFF, DIM, UP or FADE.\n"},
      {{"a1", "dim"}, 1, "No level entered.  Retry with level of 0 thru 15.\n"},
      {{"-c3", "a1", "on"}, 1, "Invalid COM port.  Only 1 and 2 are currently supported.\n"},
      {{"-w"}, 1, "No House and Code entered.  Enter PASKET ? for help.\n"},
      {{"?"}, 0, nullptr},
      {{}, 0, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunResult r = pasket(sim, c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    if (c.out) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_NE(
          r.out.find(
              "PASKET v3.00, Direct command utility for the X10 Powerhouse"),
          std::string::npos)
          << r.out;
    }
  }
  EXPECT_EQ(sim.log().find("received"), std::string::npos) << sim.log();
}

}  // namespace
}  // namespace x10test
