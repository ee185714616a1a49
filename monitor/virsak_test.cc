#include "monitor/virsak.h"

#include <gtest/gtest.h>

#include <csignal>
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

namespace virsak {
namespace {

using x10test::Bytes;
using x10test::concat;
using x10test::kSync;
using x10test::report;

const std::string kStart =
    "VIRSAK v1.0.  Press any key to exit.  Enter VIRSAK ? for help.\n";
const std::string kIntro =
    "CP290 timer events will be displayed as they occur.\n\n";

// A line as VIRSAK writes it, in code page 437 bytes.
std::string line(const std::string& date, const std::string& middle) {
  return date + " \x10  " + middle + "  \x11\n";
}

// The far side of a port: scripted bytes, and a key typed on the keyboard at a
// chosen time (the standard input is empty until then, so no key is seen),
// or a signal sent to the process at a chosen time.
class KeyingPeer : public x10test::ScriptedPeer {
 public:
  void press_key_at(int64_t monotonic_ms) { key_at_ = monotonic_ms; }
  void raise_at(int64_t monotonic_ms, int signal_number) {
    signal_at_ = monotonic_ms;
    signal_ = signal_number;
  }
  // Control-Break is pressed at that time, answered by the keys in answer.
  void break_at(int64_t monotonic_ms, std::string answer) {
    break_at_ = monotonic_ms;
    answer_ = std::move(answer);
  }
  // The device goes away (an adapter pulled) at that time.
  void gone_at(int64_t monotonic_ms) { gone_at_ = monotonic_ms; }
  bool gone() override {
    return gone_at_ >= 0 && pc::monotonic_ms() >= gone_at_;
  }
  int take_byte(int64_t now_ms) override {
    if (key_at_ >= 0 && now_ms >= key_at_) {
      pc::current_machine().set_input("k");
      key_at_ = -1;
    }
    if (break_at_ >= 0 && now_ms >= break_at_) {
      pc::current_machine().set_input(answer_);
      pc::current_machine().press_break();
      break_at_ = -1;
    }
    if (signal_at_ >= 0 && now_ms >= signal_at_) {
      signal_at_ = -1;
      raise(signal_);
    }
    return ScriptedPeer::take_byte(now_ms);
  }
  int64_t next_byte_ms() override {
    int64_t next = ScriptedPeer::next_byte_ms();
    for (int64_t at : {key_at_, signal_at_, break_at_})
      if (at >= 0 && (next < 0 || at < next)) next = at;
    return next;
  }

 private:
  int64_t key_at_ = -1;
  int64_t signal_at_ = -1;
  int signal_ = 0;
  int64_t break_at_ = -1;
  std::string answer_;
  int64_t gone_at_ = -1;
};

class VirsakTest : public ::testing::Test {
 protected:
  explicit VirsakTest(const char* local_time = "1996-03-05 07:45:30")
      : pc(local_time) {}

  void SetUp() override {
    x10::reset_link();
    unsetenv("X10COM");
    pc.machine.set_line(1, pc::make_peer_line(peer, pc.machine.clock()));
    pc.machine.set_line(2, pc::make_peer_line(com2_peer, pc.machine.clock()));
  }
  void TearDown() override {
    x10::reset_link();
    unsetenv("X10COM");
  }

  int64_t now() { return pc.machine.clock().monotonic_ms(); }

  // Sends bytes a second after the start, then presses a key after_ms later.
  int run_with(std::vector<std::string> args, const Bytes& bytes,
               int64_t after_ms = 10000, int64_t gap_ms = 0) {
    peer.send(bytes, 1000, gap_ms);
    peer.press_key_at(now() + 1000 + after_ms);
    return run(std::move(args));
  }

  void ends_on(int signal_number);

  int run(std::vector<std::string> args) {
    int code = pc::call_program([&] { return virsak_run(args); });
    output = pc.output();
    return code;
  }

  KeyingPeer peer;  // outlive the machine that uses them
  KeyingPeer com2_peer;
  x10test::TestPc pc;
  std::string output;
};

std::string help_text() {
  return x10test::help_screen_text(
      "VIRSAK  v1.00, Monitor X10 events",
      {
          {0, "Usage: VIRSAK  <-c> <-q> <?>"},
          {16, "-c : Specify COM port to use. (Default is 1)"},
          {16, "-q : Run quietly, no beeps or pulse."},
          {16, "?  : Display this help message."},
      });
}

TEST_F(VirsakTest, HelpAndCommandLineErrorsTouchNoPort) {
  struct Case {
    std::vector<std::string> args;
    const char* x10com;  // null: unset
    int code;
    std::string output;  // "help": the help screen
  };
  const std::string no_port = x10test::no_port_text("VIRSAK");
  const std::string bad_port = x10test::kBadPortText;
  const std::string bad_x10com = x10test::kBadX10ComText;
  // clang-format off
  const Case cases[] = {
      {{"?"}, nullptr, 0, "help"},
      {{"?q", "-c9"}, nullptr, 0, "help"},
      {{"--help"}, nullptr, 0, "help"},
      {{"--version"}, nullptr, 0, "virsak 1.00\n"},
      {{"-c"}, nullptr, 1, no_port},
      {{"-q", "-C"}, nullptr, 1, no_port},
      {{"-c3"}, nullptr, 1, bad_port},
      {{"-c", "0"}, nullptr, 1, bad_port},
      {{"-cx"}, nullptr, 1, bad_port},
      {{"-c", "-q"}, nullptr, 1, bad_port},  // the next argument is the value, dash or not
      {{"-x", "-c"}, nullptr, 1, no_port},   // an unknown letter is passed over
      {{"-c", "3"}, "2", 1, bad_port},       // the option is judged, not X10COM
      {{}, "3", 1, bad_x10com},
      {{"-q"}, "a", 1, bad_x10com},
  };
  // clang-format on
  for (const Case& c : cases) {
    if (c.x10com)
      setenv("X10COM", c.x10com, 1);
    else
      unsetenv("X10COM");
    EXPECT_EQ(run(c.args), c.code) << c.output;
    EXPECT_EQ(output, c.output == "help" ? help_text() : c.output);
    EXPECT_EQ(peer.line_settings_applied() + com2_peer.line_settings_applied(),
              0)
        << c.output;
    x10::reset_link();
  }
}

TEST_F(VirsakTest, QuietShowsOnlyTheStartLineAndTheReports) {
  // The example report: house J, unit 4, on.
  Bytes frame = concat({kSync, {0x01, 0xF2, 0x00, 0x10, 0x00, 0x02}});
  EXPECT_EQ(run_with({"-q"}, frame), 0);
  EXPECT_EQ(output, kStart + line("Tue Mar 05 07:45", "House J, Unit(4), On "));
  EXPECT_TRUE(pc.machine.tones().empty());
  EXPECT_EQ(peer.line_settings().baud, 600u);
  EXPECT_TRUE(peer.received().empty());  // it sends nothing
  EXPECT_EQ(pc.errors(), "");

  // Options end at the first word: -q after it is named, and not taken.
  x10::reset_link();
  EXPECT_EQ(run_with({"log", "-q"}, frame), 0);
  EXPECT_NE(output.find("CP290 timer events will be displayed as they occur."),
            std::string::npos)
      << output;
  EXPECT_EQ(pc.errors(), "x10: option -q after 'log' is ignored\n");
}

class VirsakOnTheDayOfTheExample : public VirsakTest {
 protected:
  VirsakOnTheDayOfTheExample() : VirsakTest("1991-12-21 10:45:00") {}
};

TEST_F(VirsakOnTheDayOfTheExample, ReportsQueuedBackToBackAreShownInOrder) {
  // Report frames as the box sends them, faster than the monitor reads.
  Bytes bytes = concat({report(0xF2, 0x00, 0x10), report(0x63, 0xFF, 0xFF),
                        report(0x74, 0x01, 0xA0), report(0xE6, 0x00, 0x80),
                        report(0xFF, 0x00, 0x00)});
  EXPECT_EQ(run_with({"-Q", "ignored"}, bytes, 20000), 0);
  const std::string date = "Sat Dec 21 10:45";
  EXPECT_EQ(output,
            kStart + line(date, "House J, Unit(4), On ") +
                line(date, "House A, AllUnits, Off") +
                line(date, "House I, Unit(1,3,16), Dim") +
                line(date, "House B, Unit(1), Function 6") +
                // 255 at position 2 is data: house code 0xF0, function 15.
                line(date, "House J, Unit(), Function 15"));
}

TEST_F(VirsakTest, PulseAndBeepUnlessQuiet) {
  EXPECT_EQ(run_with({}, report(0x65, 0x00, 0x80), 4000), 0);
  ASSERT_EQ(output.rfind(kStart + kIntro, 0), 0u) << output;
  std::string rest = output.substr(kStart.size() + kIntro.size());
  std::string report_line = line("Tue Mar 05 07:45", "House A, Unit(1), Up ");
  std::size_t at = rest.find(report_line);
  ASSERT_NE(at, std::string::npos) << rest;
  // Before the report the pulse turns heart, diamond, club, spade, each in
  // the first column; after it the pulse goes on.
  std::string before = rest.substr(0, at);
  ASSERT_GE(before.size(), 2u);
  for (std::size_t i = 0; i + 1 < before.size(); i += 2) {
    EXPECT_EQ(before[i], "\x03\x04\x05\x06"[(i / 2) % 4]) << i;
    EXPECT_EQ(before[i + 1], '\r');
  }
  EXPECT_GT(rest.size(), at + report_line.size());
  ASSERT_EQ(pc.machine.tones().size(), 1u);
  EXPECT_EQ(pc.machine.tones()[0].divisor, 662u);  // 1800 Hz
}

TEST_F(VirsakTest, KeyInTheMiddleOfAReportEndsAfterTheCurrentByte) {
  // A byte every two seconds; the key comes between the two unit bytes.
  EXPECT_EQ(run_with({"-q"}, report(0xF2, 0x00, 0x10), 17500, 2000), 0);
  EXPECT_EQ(output, kStart + "Tue Mar 05 07:45 \x10  House J, ");
}

TEST_F(VirsakTest, ControlBreakQuitsOnYesAndGoesOnMonitoringOtherwise) {
  const std::string question =
      "\nControl-Break detected.  Do you wish to quit? ";
  const std::string report_line =
      line("Tue Mar 05 07:45", "House J, Unit(4), On ");
  struct Case {
    const char* answer;
    int code;
    std::string output;
    // clang-format off
  } cases[] = {
      {"n", 0, kStart + question + "No\n\n*** X10 Processing Continues ***\n\n" + report_line},
      {"\r", 0, kStart + question + "No\n\n*** X10 Processing Continues ***\n\n" + report_line},
      // Last: a quit leaves its report unread at the peer.
      {"y", 1, kStart + question + "Yes\n\n*** X10 PROCESSING TERMINATED ***\n\n"},
      {"Y", 1, kStart + question + "Yes\n\n*** X10 PROCESSING TERMINATED ***\n\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    peer.break_at(now() + 500, c.answer);
    EXPECT_EQ(run_with({"-q"}, report(0xF2, 0x00, 0x10)), c.code) << c.answer;
    EXPECT_EQ(output, c.output) << c.answer;
    EXPECT_EQ(x10::com1_port.installed, 0) << c.answer;  // closed either way
    x10::reset_link();
  }
}

// The request stays for the rest of the machine's life: one signal a test.
void VirsakTest::ends_on(int signal_number) {
  peer.send(report(0xF2, 0x00, 0x10), 1000);
  int64_t start = now();
  peer.raise_at(start + 5000, signal_number);
  peer.press_key_at(start + 600000);  // a monitor deaf to the signal ends here
  EXPECT_EQ(run({"-q"}), 0);
  EXPECT_LT(now() - start, 7000);
  EXPECT_EQ(output, kStart + line("Tue Mar 05 07:45", "House J, Unit(4), On "));
  EXPECT_EQ(x10::com1_port.installed, 0);  // closed: the saved vector is back
  EXPECT_EQ(pc::dos_get_vector(x10::com1_port.interrupt_vector),
            x10::com1_port.saved_vector);
}

TEST_F(VirsakTest, SigtermEndsItWithTheLinkClosed) { ends_on(SIGTERM); }
TEST_F(VirsakTest, SighupEndsItWithTheLinkClosed) { ends_on(SIGHUP); }

TEST_F(VirsakTest, ADeviceGoneEndsItOnceAllItSentIsShown) {
  int64_t start = now();
  // The report is still waiting in the queue when the device goes.
  peer.send(report(0x63, 0xFF, 0xFF), 1000);
  peer.gone_at(start + 1500);
  peer.press_key_at(start + 600000);  // a monitor that watches on ends here
  EXPECT_EQ(run({"-q"}), 3);
  EXPECT_LT(now() - start, 10000);
  EXPECT_EQ(output,
            kStart + line("Tue Mar 05 07:45", "House A, AllUnits, Off"));
  EXPECT_NE(pc.errors().find("COM1"), std::string::npos);
  EXPECT_EQ(x10::com1_port.installed, 0);
}

TEST_F(VirsakTest, PortFromTheOptionOrX10com) {
  struct Case {
    std::vector<std::string> args;
    const char* x10com;
    int com;
  } cases[] = {
      {{"-q"}, nullptr, 1},
      {{"-q", "-c2"}, nullptr, 2},
      {{"-q", "-C", "2"}, "1", 2},
      {{"-q"}, " 2x", 2},
      {{"-q", "-c1"}, "bad", 1},  // the option wins; X10COM is not read
      {{"-q", "-c", "+2x"}, nullptr, 2},
      // Options end at the first argument without a dash; "?" counts first only.
      {{"-q", "monitor", "-c9"}, nullptr, 1},
      {{"-q", "?"}, "2", 2},
  };
  for (const Case& c : cases) {
    if (c.x10com)
      setenv("X10COM", c.x10com, 1);
    else
      unsetenv("X10COM");
    int com1_before = peer.line_settings_applied(),
        com2_before = com2_peer.line_settings_applied();
    peer.press_key_at(now() + 2000);
    com2_peer.press_key_at(now() + 2000);
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(output, kStart);
    EXPECT_EQ(peer.line_settings_applied() > com1_before, c.com == 1) << c.com;
    EXPECT_EQ(com2_peer.line_settings_applied() > com2_before, c.com == 2)
        << c.com;
    x10::reset_link();
  }
}

TEST(VirsakFollow, CountsTheFramePosition) {
  struct Case {
    Bytes bytes;
    std::vector<int> positions;  // after each byte
    int complete_at;             // index of the byte that completes, -1 none
    // clang-format off
  } cases[] = {
      // Sync bytes before the first byte leave the position at 0.
      {{0xFF, 0xFF, 0x01, 0xF2, 0x00, 0x10, 0x00, 0x02}, {0, 0, 1, 2, 3, 4, 5, 6}, 5},
      // 255 as the second to sixth byte is data.
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4, 5, 6}, 3},
      // After the sixth byte a 255 starts over; other bytes count on.
      {{0x00, 1, 2, 3, 4, 5, 0xFF, 7, 8}, {1, 2, 3, 4, 5, 6, 0, 1, 2}, 3},
      {{0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    FrameState state;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      bool complete = follow(state, c.bytes[i]);
      EXPECT_EQ(state.frame_position, c.positions[i]) << i;
      EXPECT_EQ(complete, int(i) == c.complete_at) << i;
    }
  }
}

TEST(VirsakFollow, KeepsHouseFunctionAndUnits) {
  FrameState state;
  for (uint8_t b : Bytes{0xFF, 0x01, 0x72, 0x00})
    EXPECT_FALSE(follow(state, b));
  EXPECT_TRUE(follow(state, 0x80));
  EXPECT_EQ(state.house_letter, 'I');
  EXPECT_EQ(state.function_code, 2);
  EXPECT_EQ(state.units, 0x8000);
  EXPECT_EQ(report_units(state.units, state.function_code), "Unit(1), On ");
}

TEST(VirsakReport, Pieces) {
  std::tm t{};
  t.tm_year = 91, t.tm_mon = 11, t.tm_mday = 1, t.tm_wday = 0, t.tm_hour = 9,
  t.tm_min = 5;
  EXPECT_EQ(report_head(t, 'P'), "Sun Dec 01 09:05 \x10  House P, ");
  EXPECT_EQ(report_close(), "  \x11\n");
  EXPECT_EQ(report_units(0xFFFF, 3), "AllUnits, Off");
  EXPECT_EQ(report_units(0xA001, 4), "Unit(1,3,16), Dim");
  EXPECT_EQ(report_units(0x0000, 0), "Unit(), Function 0");
  EXPECT_EQ(report_units(0xFFFE, 5),
            "Unit(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15), Up ");
}

}  // namespace
}  // namespace virsak
