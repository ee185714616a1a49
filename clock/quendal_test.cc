#include "clock/quendal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <ctime>
#include <string>
#include <vector>

#include "link/cp290.h"
#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/frames.h"
#include "tests/support/program_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_pc.h"
#include "tests/support/two_ports.h"

namespace quendal {
namespace {

using x10test::Bytes;

// Answers the clock requests: request 4 with the readings in turn (the last
// one kept), request 2 with status 1 when `accept_set`.
void answer_clock(x10test::ScriptedPeer& peer,
                  std::vector<std::vector<int>> readings,
                  bool accept_set = true) {
  auto next = std::make_shared<std::size_t>(0);
  peer.reply_to_requests(
      [readings, accept_set, next](const Bytes& request) -> Bytes {
        if (request[0] == x10::kReadClock) {
          const std::vector<int>& r =
              readings[std::min(*next, readings.size() - 1)];
          ++*next;
          return x10test::clock_reply(r[1], r[0], r[2]);
        }
        if (request[0] == x10::kSetClock)
          return accept_set ? x10test::reply(0x01) : Bytes{};
        return x10test::kSync;
      },
      100);
}

// The test PC's clock: Tuesday 1996-03-05 07:45:30.
class QuendalTest : public x10test::TwoPortTest {
 protected:
  int run(std::vector<std::string> args) {
    x10::reset_link();
    first_request_[0] = pc.peer.requests().size();
    first_request_[1] = com2_peer.requests().size();
    int code = pc::call_program([&] { return quendal_run(args); });
    output = pc.output();
    return code;
  }

  // Request codes the last run sent to the peer, in order.
  std::vector<int> codes(const x10test::ScriptedPeer& peer) {
    std::vector<int> result;
    std::size_t first = first_request_[&peer == &com2_peer ? 1 : 0];
    for (std::size_t i = first; i < peer.requests().size(); ++i)
      result.push_back(peer.requests()[i][0]);
    return result;
  }
  const Bytes& last_request(const x10test::ScriptedPeer& peer) {
    return peer.requests().back();
  }

  std::tm pc_time() { return pc::local_time(pc::time_seconds()); }

  std::string output;
  std::size_t first_request_[2] = {0, 0};
};

std::string help_text() {
  return x10test::help_screen_text(
      "QUENDAL v3.00, Query and set the X10 Powerhouse CP290 time",
      {
          {0, "Usage: QUENDAL <-c> <g|G> <-s|S> <?>"},
          {16, "-c : Specify COM port to use. (Default is 1)"},
          {16, "-g : Automatically set DOS time from time in your Powerhouse."},
          {16, "-G : Like '-g', but waits to sync up the clock on seconds."},
          {16, "-s : Automatically set the time in your Powerhouse from DOS."},
          {16, "-S : Like '-s', but waits to sync up the clock on seconds."},
          {16, "?  : Display this help message."},
      });
}

TEST_F(QuendalTest, HelpAndCommandLineErrorsTouchNoPort) {
  const std::string no_port = x10test::no_port_text("QUENDAL");
  const std::string bad_port = x10test::kBadPortText;
  // clang-format off
  const x10test::CommandLineCase cases[] = {
      {{"?"}, 0, help_text()},
      {{"?-g"}, 0, help_text()},
      {{"-c"}, 1, no_port},
      {{"-g", "-c"}, 1, no_port},
      {{"-c3"}, 1, bad_port},
      {{"-c", "x"}, 1, bad_port},
      {{"-C0"}, 1, bad_port},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(x10::com1_port.installed, 0);
  }
  EXPECT_TRUE(pc.peer.received().empty());
}

TEST_F(QuendalTest, InteractiveTwoEmptyAnswersSendNothing) {
  const std::string session =
      "Current Powerhouse time is 07:44\nEnter new time: \n"
      "Current Powerhouse day is Tuesday\nEnter new day: ";
  struct Case {
    std::vector<std::string> args;
    x10test::ScriptedPeer* peer;
  };
  const Case cases[] = {
      {{}, &pc.peer},
      {{"-x"}, &pc.peer},
      {{"-c2", "?"}, &com2_peer},
      {{"-C", "2"}, &com2_peer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    answer_clock(*c.peer, {{7, 44, 2}});
    pc.input("\n\n");
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(output, session);
    EXPECT_EQ(codes(*c.peer), std::vector<int>{x10::kReadClock});
  }
}

TEST_F(QuendalTest, InteractiveChangeSendsTimeAndDay) {
  answer_clock(pc.peer, {{7, 44, 2}});
  pc.input("9:30\nwed\n");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(codes(pc.peer),
            (std::vector<int>{x10::kReadClock, x10::kSetClock}));
  EXPECT_EQ(last_request(pc.peer), (Bytes{x10::kSetClock, 30, 9, 4, 43}));
}

TEST_F(QuendalTest, PcClockFromBox) {
  answer_clock(com2_peer, {{9, 12, 2}});
  EXPECT_EQ(run({"-C2", "-g"}), 0);
  EXPECT_EQ(output, "Setting DOS time to 09:12\n");
  EXPECT_EQ(pc_time().tm_hour, 9);
  EXPECT_EQ(pc_time().tm_min, 12);
  EXPECT_EQ(codes(com2_peer), std::vector<int>{x10::kReadClock});
}

// A box that lost its clock: shown as it stands, and the time asked for
// again, an empty answer too, until a valid one is entered; a time DOS
// refuses is said and is no failure.
TEST_F(QuendalTest, BoxWithoutAValidClock) {
  const std::string kept_time =
      "Current Powerhouse time is 07:44\nEnter new time: \n";
  struct Case {
    std::vector<std::string> args;
    std::vector<int> clock;  // hours, minutes, day
    const char* input;
    std::string output;
    std::vector<int> requests;
    // clang-format off
  } cases[] = {
      {{}, {7, 44, 0}, "\n\n", kept_time + "Current Powerhouse day is ??????\nEnter new day: ",
       {x10::kReadClock}},
      {{}, {7, 44, 3}, "\n\n", kept_time + "Current Powerhouse day is ??????\nEnter new day: ",
       {x10::kReadClock}},
      {{}, {7, 44, 128}, "\nwed\n",
       kept_time + "Current Powerhouse day is ??????\nEnter new day: ",
       {x10::kReadClock, x10::kSetClock}},
      {{}, {30, 0, 2}, "\n\n\n12:00\n\n", "Current Powerhouse time is 30:00\n"
       "Enter new time: Enter new time: Enter new time: Enter new time: \n"
       "Current Powerhouse day is Tuesday\nEnter new day: ",
       {x10::kReadClock, x10::kSetClock}},
      {{"-g"}, {25, 0, 2}, "", "Setting DOS time to 25:00\n** DOS error setting time.\n",
       {x10::kReadClock}},
      {{"-g"}, {7, 61, 2}, "", "Setting DOS time to 07:61\n** DOS error setting time.\n",
       {x10::kReadClock}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock[0] * 10000 + c.clock[1] * 1000 + c.clock[2]);
    answer_clock(pc.peer, {c.clock});
    pc.input(c.input);
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(codes(pc.peer), c.requests);
  }
}

TEST_F(QuendalTest, PcClockFromBoxAtTheMinute) {
  answer_clock(pc.peer, {{7, 44, 2}, {7, 44, 2}, {7, 45, 2}});
  EXPECT_EQ(run({"-G"}), 0);
  EXPECT_EQ(
      output,
      "Setting DOS time to 07:44\nSetting DOS time to 07:44\nSetting DOS time to 07:45\n");
  EXPECT_EQ(pc_time().tm_min, 45);
}

TEST_F(QuendalTest, BoxClockFromPc) {
  answer_clock(pc.peer, {{7, 44, 2}});
  EXPECT_EQ(run({"-s"}), 0);
  EXPECT_EQ(output, "Setting Powerhouse time to Tue Mar 05 07:45:30 1996\n");
  EXPECT_EQ(codes(pc.peer), std::vector<int>{x10::kSetClock});
  EXPECT_EQ(last_request(pc.peer), (Bytes{x10::kSetClock, 45, 7, 2, 54}));
}

TEST_F(QuendalTest, BoxClockFromPcAtSecondZero) {
  answer_clock(pc.peer, {{7, 44, 2}});
  EXPECT_EQ(run({"-S"}), 0);
  EXPECT_TRUE(
      output.starts_with("Time is Tue Mar 05 07:45:30 1996\n"
                         "Time is Tue Mar 05 07:45:31 1996\n"));
  EXPECT_TRUE(output.ends_with(
      "Time is Tue Mar 05 07:45:59 1996\n"
      "Time is Tue Mar 05 07:46:00 1996\n"
      "Synchronized.\n"
      "Setting Powerhouse time to Tue Mar 05 07:46:00 1996\n"));
  EXPECT_EQ(codes(pc.peer), std::vector<int>{x10::kSetClock});
  EXPECT_EQ(last_request(pc.peer), (Bytes{x10::kSetClock, 46, 7, 2, 55}));
}

TEST_F(QuendalTest, OptionOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> requests;
    std::string errors;
  };
  // clang-format off
  const Case cases[] = {
      {{"-g", "-s"}, {x10::kReadClock, x10::kSetClock}, ""},
      {{"-s", "-g"}, {x10::kReadClock}, ""},
      // A word without "-" ends the options; one after it is named.
      {{"-g", "s", "-s"}, {x10::kReadClock}, "x10: option -s after 's' is ignored\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    answer_clock(pc.peer, {{7, 44, 2}});
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(codes(pc.peer), c.requests);
    EXPECT_EQ(pc.errors(), c.errors);
  }
}

TEST_F(QuendalTest, FailuresAreExitThree) {
  // The PC clock runs on through the failed waits, so its seconds vary.
  const std::string setting =
      R"(Setting Powerhouse time to Tue Mar 05 07:4\d:\d\d 1996\n)";
  struct Case {
    std::vector<std::string> args;
    std::string output;  // a regular expression
  };
  // clang-format off
  const Case cases[] = {
      {{}, R"(\*\* Failure to change X10 time\.\n)"},
      {{"-g"}, R"(\*\* Failure to set DOS time from X10\.\n)"},
      {{"-s"}, setting + R"(\*\* Failure to download DOS time to X10\.\n)"},
      {{"-g", "-s"}, R"(\*\* Failure to set DOS time from X10\.\n)" + setting +
                         R"(\*\* Failure to download DOS time to X10\.\n)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(run(c.args), 3);
    EXPECT_TRUE(std::regex_match(output, std::regex(c.output))) << output;
    EXPECT_EQ(x10::com1_port.installed, 0);
  }
}

TEST_F(QuendalTest, InvalidEnvironmentPort) {
  setenv("X10COM", "5", 1);
  EXPECT_EQ(run({"-g"}), 1);
  EXPECT_EQ(output, "Invalid COM port.  Only 1 and 2 are allowed.\n");
  EXPECT_TRUE(pc.peer.received().empty());
}

}  // namespace
}  // namespace quendal
