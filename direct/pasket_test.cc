#include "direct/pasket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/frames.h"
#include "tests/support/program_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_pc.h"
#include "tests/support/two_ports.h"

namespace pasket {
namespace {

using x10test::Bytes;
using x10test::kSync;
using x10test::report;

const Bytes kAck = x10test::reply(0x01);

class PasketTest : public x10test::TwoPortTest {
 protected:
  // Answers each direct command on the given peer with the ack and, after
  // echo_delay_ms, the report echoing the command's bytes.
  void answer_commands(x10test::ScriptedPeer& peer, bool echo = true) {
    peer.on_receive([this, echo](x10test::ScriptedPeer& p, uint8_t byte) {
      frame_.push_back(byte);
      if (frame_.size() < 16 + 1 + 5) return;
      Bytes frame(frame_.end() - 22, frame_.end());
      frame_.clear();
      p.send(kAck, 50);
      if (echo)
        p.send(report(static_cast<uint8_t>(frame[18] | (frame[17] & 0x0F)),
                      frame[19], frame[20]),
               2000);
    });
  }

  int run(std::vector<std::string> args) {
    int code = pc::call_program([&] { return pasket_run(args); });
    output = pc.output();
    errors = pc.errors();
    return code;
  }

  Bytes frame_;
  std::string output, errors;
};

std::string help_text() {
  return x10test::help_screen_text(
      "PASKET v3.00, Direct command utility for the X10 Powerhouse",
      {
          {0, "Usage: PASKET <-c> <-w> Unit Command Level"},
          {11, "-c      : Specify COM port to use. (Default is 1)"},
          {11, "-w      : Tells PASKET NOT to wait for command echo."},
          {21, "PASKET will ALWAYS wait for an ack, however."},
          {11, "Unit    : Specify house and unit, eg A1, B5, etc."},
          {21, "If just house is specified, the command will"},
          {21, "apply to all units of the house code."},
          {11, "Command : ON, OFF, DIM, UP or FADE."},
          {11, "Level   : Integer from 0 (bright) to 15 (dim)."},
          {21, "Use only with DIM or UP command.  For UP"},
          {21, "command, this specifies amount to brighten"},
          {21, "from 0 (very little) to 15 (maximum)."},
      });
}

TEST_F(PasketTest, HelpAndCommandLineErrorsTouchNoPort) {
  // An output of "help": the help screen.
  const std::string no_port = x10test::no_port_text("PASKET");
  const std::string bad_port = x10test::kBadPortText;
  const std::string no_unit =
      "No House and Code entered.  Enter PASKET ? for help.\n";
  const std::string bad_house =
      "Unrecognized House code.  Retry with one of A thru P.\n";
  const std::string no_command =
      "No command entered.  Retry with command of ON, OFF, DIM, UP or FADE.\n";
  const std::string bad_command =
      "Unrecognized command.  Command must be one of ON, OFF, DIM, UP or FADE.\n";
  const std::string no_level =
      "No level entered.  Retry with level of 0 thru 15.\n";
  const x10test::CommandLineCase cases[] = {
      {{}, 0, "help"},
      {{"?"}, 0, "help"},
      {{"?x", "A1", "ON"}, 0, "help"},
      {{"-w", "?"}, 1, bad_house},
      {{"-c"}, 1, no_port},
      {{"-w", "-c"}, 1, no_port},
      {{"-c3", "A1", "ON"}, 1, bad_port},
      {{"-c", "A1", "ON"}, 1, bad_port},
      {{"-c0", "A1", "ON"}, 1, bad_port},
      {{"-w"}, 1, no_unit},
      {{"-", "-x"}, 1, no_unit},
      {{"Q1", "ON"}, 1, bad_house},
      {{"1A", "ON"}, 1, bad_house},
      {{"@", "ON"}, 1, bad_house},
      {{"", "ON"}, 1, bad_house},
      {{"A1"}, 1, no_command},
      {{"A1", "ONN"}, 1, bad_command},
      {{"A1", "O"}, 1, bad_command},
      {{"A1", "DIM"}, 1, no_level},
      {{"-c2", "b", "up"}, 1, no_level},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(x10test::quoted(c.args));
    x10::reset_link();
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(output, c.output == "help" ? help_text() : c.output);
    EXPECT_EQ(x10::com1_port.installed, 0);
    EXPECT_EQ(x10::com2_port.installed, 0);
  }
  EXPECT_TRUE(pc.peer.received().empty());
  EXPECT_TRUE(com2_peer.received().empty());
}

TEST_F(PasketTest, HelpLinesAreBoxWide) {
  run({"?"});
  std::size_t start = 0;
  int lines = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - start, 79u) << "line " << lines + 1;
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 18);
}

TEST_F(PasketTest, SendsTheCommandAndWaitsForTheEcho) {
  answer_commands(pc.peer);
  EXPECT_EQ(run({"a3", "on"}), 0);
  EXPECT_EQ(output, "Waiting for command upload.\nCommand Successful.\n");
  Bytes expected(16, 0xFF);
  Bytes tail = {0x01, 0x02, 0x60, 0x00, 0x20, 0x82};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(pc.peer.received(), expected);
  EXPECT_EQ(x10::com1_port.installed, 0);  // closed again
}

TEST_F(PasketTest, CommandBytes) {
  struct Case {
    std::vector<std::string> args;
    uint8_t function, house, units_9_16, units_1_8;
    std::string errors;  // what was sent when the command line does not say it
  };
  // clang-format off
  const Case cases[] = {
      {{"A3", "ON"}, 0x02, 0x60, 0x00, 0x20, ""},
      {{"C", "OFF"}, 0x03, 0x20, 0xFF, 0xFF, ""},
      {{"B16", "DIM", "7"}, 0x75, 0xE0, 0x01, 0x00, ""},
      {{"B1", "UP", "15"}, 0xF6, 0xE0, 0x00, 0x80, ""},
      {{"p10", "fade"}, 0x04, 0xC0, 0x40, 0x00, ""},
      {{"A1", "ON", "9"}, 0x02, 0x60, 0x00, 0x80, ""},
      {{"A1", "DIM", "07"}, 0x75, 0x60, 0x00, 0x80, ""},
      {{"A1", "DIM", "18"}, 0x25, 0x60, 0x00, 0x80, "x10: level 18 is sent as 2\n"},
      {{"A1", "DIM", "20"}, 0x45, 0x60, 0x00, 0x80, "x10: level 20 is sent as 4\n"},
      {{"A1", "DIM", "-1"}, 0xF5, 0x60, 0x00, 0x80, "x10: level -1 is sent as 15\n"},
      {{"A1", "DIM", "x"}, 0x05, 0x60, 0x00, 0x80, "x10: level x is sent as 0\n"},
      {{"A0", "ON"}, 0x02, 0x60, 0x00, 0x00,
       "x10: unit A0 is not 1 to 16: the command goes to no unit\n"},
      {{"A17", "ON"}, 0x02, 0x60, 0x00, 0x00,
       "x10: unit A17 is not 1 to 16: the command goes to no unit\n"},
      {{"A1", "ON", "-w"}, 0x02, 0x60, 0x00, 0x80,
       "x10: option -w after the command is ignored\n"},
      {{"A1", "DIM", "3", "-c2", "-w"}, 0x35, 0x60, 0x00, 0x80,
       "x10: option -c2 after the level is ignored\n"
       "x10: option -w after the level is ignored\n"},
      // Last: the echo it does not wait for comes after the run.
      {{"-wait", "A1", "On", "extra", "more"}, 0x02, 0x60, 0x00, 0x80, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(x10test::quoted(c.args));
    x10::reset_link();
    pc.peer.clear_received();
    answer_commands(pc.peer);
    EXPECT_EQ(run(c.args), 0);
    EXPECT_TRUE(output.ends_with("Command Successful.\n")) << output;
    EXPECT_EQ(errors, c.errors);
    const Bytes& sent = pc.peer.received();
    ASSERT_EQ(sent.size(), 22u);
    EXPECT_EQ(Bytes(sent.begin() + 16, sent.end()),
              (Bytes{0x01, c.function, c.house, c.units_9_16, c.units_1_8,
                     static_cast<uint8_t>(c.function + c.house + c.units_9_16 +
                                          c.units_1_8)}));
  }
}

TEST_F(PasketTest, SilentBoxIsExitThree) {
  int64_t start = pc::monotonic_ms();
  EXPECT_EQ(run({"A1", "ON"}), 3);
  EXPECT_EQ(
      output,
      "Waiting for command upload.\n\n**  ERROR  Unexpected or no reply from Powerhouse.\n");
  EXPECT_LE(pc::monotonic_ms() - start,
            5000);  // one reply timeout, not the echo's
}

TEST_F(PasketTest, NoEchoJudgesTheAckAlone) {
  answer_commands(com2_peer, false);
  EXPECT_EQ(run({"-c2", "-w", "A1", "FADE"}), 0);
  EXPECT_EQ(output, "Command Successful.\n");
  EXPECT_EQ(com2_peer.received().size(), 22u);
  EXPECT_TRUE(pc.peer.received().empty());

  // Status 0 is not success without the echo.
  x10::reset_link();
  com2_peer.on_receive([](x10test::ScriptedPeer& p, uint8_t byte) {
    if (byte == 0x62)
      p.send({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});  // the checksum
  });
  EXPECT_EQ(run({"-c", "2", "-W", "A1", "FADE"}), 3);
  EXPECT_EQ(output, "\n**  ERROR  Unexpected or no reply from Powerhouse.\n");
}

TEST_F(PasketTest, EchoWithWrongChecksumFails) {
  pc.peer.on_receive([](x10test::ScriptedPeer& p, uint8_t byte) {
    if (byte == 0x82) {
      p.send(kAck);
      p.send({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x62, 0x00, 0x20, 0x00,
              0x83},
             500);
    }
  });
  EXPECT_EQ(run({"A3", "ON"}), 3);
  EXPECT_EQ(
      output,
      "Waiting for command upload.\n\n**  ERROR  Unexpected or no reply from Powerhouse.\n");
}

TEST_F(PasketTest, ComPortFromEnvironment) {
  setenv("X10COM", "2", 1);
  answer_commands(com2_peer);
  EXPECT_EQ(run({"C", "OFF"}), 0);
  EXPECT_EQ(com2_peer.received().size(), 22u);

  x10::reset_link();
  setenv("X10COM", "3", 1);
  EXPECT_EQ(run({"C", "OFF"}), 1);
  EXPECT_EQ(output, "Invalid COM port.  Only 1 and 2 are allowed.\n");

  x10::reset_link();
  answer_commands(pc.peer);
  EXPECT_EQ(run({"-c1", "C", "OFF"}),
            0);  // the option wins; X10COM is not read
}

}  // namespace
}  // namespace pasket
