#include "download/constants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/korvand.h"
#include "download/run_state.h"
#include "download/time_values.h"
#include "link/link.h"
#include "tests/support/test_pc.h"

namespace korvand {
namespace {

// The macro names and definitions in table order, one "name=definition" each.
std::string listing(const MacroTable& table) {
  std::string text;
  for (const Macro* m = table.first(); m; m = m->next) {
    text += m->name + "=" + m->definition + ";";
  }
  return text;
}

// A CP290 that answers the clock request with the sync and the given bytes.
void answer_clock_request(x10test::ScriptedPeer& peer,
                          std::vector<uint8_t> reply) {
  peer.reply_to_requests(
      [reply](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> frame;
        if (request.at(0) != 4) return frame;
        frame.assign(6, 0xFF);
        for (uint8_t byte : reply) frame.push_back(byte);
        return frame;
      },
      10);
}

std::vector<uint8_t> clock_reply(int minutes, int hours, int day) {
  uint8_t base = 0x60;
  return {1,
          uint8_t(minutes),
          uint8_t(hours),
          uint8_t(day),
          base,
          uint8_t((minutes + hours + day + base) & 0xFF)};
}

class ConstantsTest : public ::testing::Test {
 protected:
  void SetUp() override { start_run(); }
  void TearDown() override {
    x10::reset_link();
    reset_run_state();
  }
  // Runs define_builtin_constants against the scripted CP290 on COM1.
  int define_with_cp290(x10test::TestPc& pc, std::vector<uint8_t> reply) {
    x10::reset_link();
    if (!reply.empty()) answer_clock_request(pc.peer, reply);
    x10::open_link(1, 0, 3);
    int result = define_builtin_constants(table);
    x10::close_link();
    return result;
  }

  MacroTable table;
};

TEST_F(ConstantsTest, PcAndCp290ClocksAndSeed) {
  x10test::TestPc pc("1996-03-05 07:45:30");
  EXPECT_EQ(define_with_cp290(pc, clock_reply(44, 7, 2)), 0);
  EXPECT_EQ(listing(table),
            "dosdate=03/05/96;dosday=Tue;dostime=07:45;x10day=Tue;"
            "quendal=07:44;");
  int first = next_random();
  seed_random(15201);
  EXPECT_EQ(first, next_random());
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(ConstantsTest, UnreadableCp290ClockDefinesOnlyPcConstants) {
  struct Case {
    const char* why;
    std::vector<uint8_t> reply;
  } cases[] = {
      {"silent", {}},
      {"wrong checksum", {1, 44, 7, 2, 0x60, 0}},
      {"cut reply", {1, 44, 7}},
  };
  for (const Case& c : cases) {
    x10test::TestPc pc("1996-12-29 18:05:00");
    table.clear();
    seed_random(77);
    EXPECT_EQ(define_with_cp290(pc, c.reply), -1) << c.why;
    EXPECT_EQ(listing(table), "dosdate=12/29/96;dosday=Sun;dostime=18:05;")
        << c.why;
    int after = next_random();
    seed_random(77);
    EXPECT_EQ(after, next_random()) << c.why << ": the seed is unchanged";
    EXPECT_EQ(pc.output(), "");
  }
}

// A reply summed right is the box's clock, whatever it holds: a box that
// lost its clock still gets its constants.
TEST_F(ConstantsTest, Cp290ClockWithoutAValidDayOrTime) {
  struct Case {
    const char* why;
    std::vector<uint8_t> reply;
    const char* cp290;  // x10day and quendal
  } cases[] = {
      {"day 0", clock_reply(0, 23, 0), "x10day=???;quendal=23:00;"},
      {"days 1 and 2", clock_reply(0, 23, 3), "x10day=???;quendal=23:00;"},
      {"day 128", clock_reply(0, 23, 128), "x10day=???;quendal=23:00;"},
      {"hour 25, minute 61", clock_reply(61, 25, 2), "x10day=Tue;quendal=25:61;"},
  };
  for (const Case& c : cases) {
    x10test::TestPc pc("1996-12-29 18:05:00");
    table.clear();
    EXPECT_EQ(define_with_cp290(pc, c.reply), 0) << c.why;
    EXPECT_EQ(listing(table),
              std::string("dosdate=12/29/96;dosday=Sun;dostime=18:05;") + c.cp290)
        << c.why;
  }
}

TEST_F(ConstantsTest, TestRunSeesCp290AtOneMinutePastOneOnMonday) {
  x10test::TestPc pc("1996-03-05 07:45:30");
  x10::open_link(0, 1, 3);
  EXPECT_EQ(define_builtin_constants(table), 0);
  EXPECT_EQ(listing(table),
            "dosdate=03/05/96;dosday=Tue;dostime=07:45;x10day=Mon;"
            "quendal=01:01;");
  int first = next_random();
  seed_random(500 * 30 + 45 + 3 * 5 + 13 * 2 + 64 + 1 + 1);
  EXPECT_EQ(first, next_random());
}

}  // namespace
}  // namespace korvand
