/*
 * Checks the statement reader on its own first, then whole runs against a simulated box. The
 * ReadStatement tests pass a line to read_statement and compare the fields and report text it
 * leaves, with no link involved. The TelmirasRun tests attach a box to a port, call telmiras_run
 * through run(), and compare the exit code, both output streams, the box's request log and the
 * slots whose bytes changed. Link state and X10COM outlast a single run, so the fixture resets
 * them around each test, and a test that attaches a new box midway resets the link first.
 */
#include "sender/telmiras.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "sim/engine.h"
#include "sim/fault.h"
#include "tests/support/program_test.h"
#include "tests/support/sim_peer.h"
#include "tests/support/test_pc.h"

namespace telmiras {
namespace {

// ---- Reading the statement ----------------------------------------------

struct Pair {
  // The defaulted comparison lets EXPECT_EQ work on whole vectors of pairs.
  int function, hour, minute;
  bool operator==(const Pair&) const = default;
};

// Copies the counted pairs and leaves out the element at pair_count, which may hold a function
// word still without its time.
std::vector<Pair> pairs_of(const Statement& s) {
  std::vector<Pair> pairs;
  for (int i = 0; i < s.pair_count; ++i)
    pairs.push_back({s.pairs[i].function, s.pairs[i].hour, s.pairs[i].minute});
  return pairs;
}

// The words as the command line joins them: each followed by one blank.
std::string joined(const std::string& words) {
  // No words means no blank either, as in telmiras_run, where the joining loop then adds nothing.
  return words.empty() ? "" : words + " ";
}

// The expected masks can be worked out by hand. Unit 1 is the top bit and unit 16 the lowest, so
// "UNITXYZ 1 Unit 16" gives 0x8000 | 0x0001 = 0x8001. Days are added together: sunday 0x40 and sat
// 0x20 make 96, and sat on top of weekdays makes 0x3F. Mode 8 is what a statement keeps when it
// names no mode, and of "today tomorrow" the later word stays.
TEST(ReadStatement, EventWords) {
  struct Case {
    std::string words;
    int house;
    unsigned units;
    int level, days, mode;
    bool repeat;
    std::vector<Pair> pairs;
  };
  // clang-format off
  const Case cases[] = {
      {"units 1,2 on 300 normal mon,tue", 0, 0xC000, 0, 3, 8, false, {{2, 3, 0}}},
      {"house b unit 5 dim(21:30) level 7 everyday rep", 1, 0x0800, 7, 127, 8, true,
       {{5, 21, 30}}},
      {"allunits off 2359 rep", 0, 0xFFFF, 0, 0, 8, true, {{3, 23, 59}}},
      {"units 3 on 630 off 7:45 ; lamp", 0, 0x2000, 0, 0, 8, false, {{2, 6, 30}, {3, 7, 45}}},
      {"units 3 on 630 ;off 7:45", 0, 0x2000, 0, 0, 8, false, {{2, 6, 30}}},
      {"units 3 on 630 *off 7:45", 0, 0x2000, 0, 0, 8, false, {{2, 6, 30}}},
      // The level and the house stay pending: the last value wins.
      {"units 3 level 5 9 dim 1200", 0, 0x2000, 9, 0, 8, false, {{5, 12, 0}}},
      {"units 3 house b c on 100", 2, 0x2000, 0, 0, 8, false, {{2, 1, 0}}},
      {"level 18 units 16 UP 0:00", 0, 0x0001, 2, 0, 8, false, {{6, 0, 0}}},
      // Any word that begins with "unit" is the units word; case never counts.
      {"UNITXYZ 1 Unit 16 FADE 1159 Security SUNDAY Sat", 0, 0x8001, 0, 96, 9, false,
       {{4, 11, 59}}},
      {"units 1 on 100 weekdays sat today tomorrow", 0, 0x8000, 0, 0x3F, 2, false, {{2, 1, 0}}},
      {"units 1 mon fri everyday on 100", 0, 0x8000, 0, 127, 8, false, {{2, 1, 0}}},
      // Brackets, braces and full stops are blanks as well.
      {"units[1]{2}.3 on.100", 0, 0xE000, 0, 0, 8, false, {{2, 1, 0}}},
      {"house p units 1 on 100 house", 15, 0x8000, 0, 0, 8, false, {{2, 1, 0}}},
      {"", 0, 0, 0, 0, 8, false, {}},
      {"units 1", 0, 0x8000, 0, 0, 8, false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the row in a failure message, since the checks below are the same for each row.
    SCOPED_TRACE(c.words);
    Statement s = read_statement(joined(c.words));
    EXPECT_EQ(s.house, c.house);
    EXPECT_EQ(s.units, c.units);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.days, c.days);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.repeat, c.repeat);
    EXPECT_EQ(pairs_of(s), c.pairs);
    // The rows are all free of reports, even the empty line and the one with units but no time:
    // neither is an error to the reader.
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.reports, "");
  }
}

// Each row compares the complete report text, so the order and the number of reports count as well
// as their wording. A refused value can cause a second report: "units 17" leaves the unit mask at
// 0, so the time that follows brings the "No units specified" report and result 1.
TEST(ReadStatement, ReportsShowTheLineAfterPunctuation) {
  // Builds the text Reader::report appends for one message. The caller passes the line as it
  // stands once punctuation has become blanks, so "units 0,x 1" is expected as "units 0 x 1".
  auto said = [](const std::string& line, const std::string& message,
                 const char* word = nullptr) {
    std::string text = "\n *** " + line + "\n *** " + message + "\n";
    if (word) text += std::string(" *** ") + word + "\n";
    return text;
  };
  const std::string bad_unit = "Bad unit after 'UNITS'.  Unit value not set.";
  const std::string bad_level = "Bad value after 'LEVEL'.  Level not set.";
  const std::string bad_house =
      "The house code must be between 'A' and 'P', house not set.";
  const std::string unrecognized =
      "Unrecognized keyword or unmatched parameter ignored.";
  const std::string bad_time = "Invalid time on this line.";
  const std::string no_units = "No units specified, no events downloaded.";
  struct Case {
    std::string words;
    int result;
    // Compared with pair_count, so it includes times that have no unit: "on 700" expects 1 here
    // together with result 1, and send_statement would send nothing for it.
    int pairs_sent;
    std::string reports;
  };
  // clang-format off
  const Case cases[] = {
      {"units 3 on 2500", 0, 0, said("units 3 on 2500", bad_time)},
      // Reading stops at a bad time; what came before is still sent.
      {"units 3 on 100 off 7:5 on 200 lamp", 0, 1,
       said("units 3 on 100 off 7:5 on 200 lamp", bad_time)},
      {"units 3 on unit 4", 0, 0, said("units 3 on unit 4", bad_time)},
      {"on 700", 1, 1, said("on 700", no_units)},
      {"on 100 off 2500", 1, 1,
       said("on 100 off 2500", bad_time) + said("on 100 off 2500", no_units)},
      // A function word without its time gives no pair.
      {"units 1 on 100 off", 0, 1, ""},
      {"on ;100", 0, 0, ""},
      {"units 17 on 100", 1, 1,
       said("units 17 on 100", bad_unit, "17") + said("units 17 on 100", no_units)},
      {"units 0,x 1 on 100", 0, 1,
       said("units 0 x 1 on 100", bad_unit, "0") + said("units 0 x 1 on 100", bad_unit, "x")},
      {"units 1 level x on 100", 0, 1, said("units 1 level x on 100", bad_level, "x")},
      {"units 1 house 7 on 100", 0, 1, said("units 1 house 7 on 100", bad_house)},
      // KORVAND's statements and mode now mean nothing here.
      {"units 1 on 100 now", 0, 1, said("units 1 on 100 now", unrecognized, "now")},
      // A word after the options is a word of the statement, dash or not.
      {"units 1 -c2 on 100", 0, 1, said("units 1 -c2 on 100", bad_unit, "-c2")},
      {"units 1 house b q on 100", 0, 1, said("units 1 house b q on 100", bad_house)},
      {"define lamp units 1 on 100", 0, 1,
       said("define lamp units 1 on 100", unrecognized, "define") +
           said("define lamp units 1 on 100", unrecognized, "lamp")},
      {"on 100 fill", 1, 1,
       said("on 100 fill", unrecognized, "fill") + said("on 100 fill", no_units)},
      // Quotes are no punctuation; the line after the comment mark keeps its commas.
      {"\"units\" 1 on 100 ;a,b", 1, 1,
       said("\"units\" 1 on 100 ;a,b", unrecognized, "\"units\"") +
           said("\"units\" 1 on 100 ;a,b", unrecognized, "1") +
           said("\"units\" 1 on 100 ;a,b", no_units)},
      {"units 1 on 100;x", 0, 0, said("units 1 on 100;x", bad_time)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Statement s = read_statement(joined(c.words));
    EXPECT_EQ(s.reports, c.reports);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.pair_count, c.pairs_sent);
  }
}

// The 17 times run from 100 to 116. The fifteenth is 114, read as 1:14, and it must still be the
// last counted pair after two more times have been read. The surplus is dropped without a report.
TEST(ReadStatement, FifteenTimesAtMost) {
  std::string words = "units 1";
  for (int i = 0; i < 17; ++i) words += " on " + std::to_string(100 + i);
  Statement s = read_statement(joined(words));
  ASSERT_EQ(s.pair_count, 15);
  EXPECT_EQ(pairs_of(s).back(), (Pair{2, 1, 14}));
  EXPECT_EQ(s.reports, "");
}

// ---- The run against the stand-in box ------------------------------------

// A used slot's record: on at hh:mm for unit 1 of house A, normal, every day.
std::array<uint8_t, 8> used_record(int slot) {
  // The time is derived from the slot number, so no two slots hold the same record: slot 61 gets
  // 1:01 and slot 127 gets 2:07. A record copied to the wrong slot would therefore show up in
  // written().
  return {0x08,
          0x7F,
          static_cast<uint8_t>(slot / 60),
          static_cast<uint8_t>(slot % 60),
          0x80,
          0x00,
          0x60,
          0x02};
}

// Supplies a test machine and up to two simulated boxes. A test calls attach() for each port it
// needs before run(), then reads output and errors, which are replaced at every run, and asks
// written() what changed in a box.
class TelmirasRun : public ::testing::Test {
 protected:
  void SetUp() override {
    x10::reset_link();
    // An X10COM set in the tester's own shell would otherwise choose the port for runs that give
    // no -c.
    unsetenv("X10COM");
  }
  void TearDown() override {
    x10::reset_link();
    // The environment belongs to the process, so a value set by one test would reach the next.
    unsetenv("X10COM");
  }

  // A box on port com, with the given slots in use.
  x10test::SimPeer& attach(int com, std::vector<int> used = {},
                           cp290sim::EngineOptions options = {}) {
    auto& box = com == 1 ? com1_box : com2_box;
    // Attaching to the same port again destroys the box that was there, so a reference returned by
    // the earlier call must not be used afterwards.
    box = std::make_unique<x10test::SimPeer>(options);
    cp290sim::Memory memory;
    // Slots not listed keep the default contents of Memory, which written() expects to be 0xFF in
    // all eight bytes.
    for (int slot : used) memory.slots[slot] = used_record(slot);
    box->engine().load(memory);
    pc.machine.set_line(com, pc::make_peer_line(*box, pc.machine.clock()));
    return *box;
  }

  // Keeps both texts in members because each check needs them after the program has ended. Tests
  // that run several times compare against the text of the latest run alone.
  int run(std::vector<std::string> args) {
    int code = pc::call_program([&] { return telmiras_run(args); });
    output = pc.output();
    errors = pc.errors();
    return code;
  }

  // Slots whose bytes differ from what attach stored, with their bytes.
  static std::vector<std::pair<int, std::array<uint8_t, 8>>> written(
      const x10test::SimPeer& box, const std::vector<int>& used) {
    std::vector<std::pair<int, std::array<uint8_t, 8>>> slots;
    // The cast is needed because engine() cannot be called on a const box; the memory is only read
    // here.
    const cp290sim::Memory& memory =
        const_cast<x10test::SimPeer&>(box).engine().memory();
    for (int slot = 0; slot < 128; ++slot) {
      bool was_used = std::find(used.begin(), used.end(), slot) != used.end();
      std::array<uint8_t, 8> before{};
      if (was_used)
        before = used_record(slot);
      else
        before.fill(0xFF);
      // Compares contents, not accesses: a slot rewritten with the bytes it already had would not
      // be listed.
      if (memory.slots[slot] != before)
        slots.push_back({slot, memory.slots[slot]});
    }
    return slots;
  }

  // Members are destroyed in reverse order, so declaring the boxes before pc makes the machine,
  // whose lines refer to them, go first.
  std::unique_ptr<x10test::SimPeer> com1_box, com2_box;  // outlive the machine
  x10test::TestPc pc;
  std::string output, errors;
};

using Slots = std::vector<std::pair<int, std::array<uint8_t, 8>>>;
const std::string kLocating =
    "Please wait, locating available event addresses.\n";

// With 0, 1 and 3 in use the lowest free slot is 2, which the program prints as event 3 because
// its message counts from 1.
TEST_F(TelmirasRun, OneEventIntoTheLowestFreeSlot) {
  std::vector<int> used = {0, 1, 3};
  auto& box = attach(1, used);
  EXPECT_EQ(run({"units", "1,2", "on", "300", "normal", "mon,tue"}), 0);
  EXPECT_EQ(output, kLocating + "Sending timer event(s).\nEvent 3 sent.");
  EXPECT_EQ(written(box, used),
            (Slots{{2, {0x08, 0x03, 3, 0, 0xC0, 0x00, 0x60, 0x02}}}));
  EXPECT_EQ(x10::com1_port.installed, 0);  // closed again
  // The clock, the table, the event; no base house code.
  const std::string& log = box.log();
  // The positions in the log give the order of the requests. find returns npos, the largest value,
  // for a missing entry, so a missing event would still pass the second EXPECT_LT; the EXPECT_NE
  // after it catches that.
  std::size_t clock = log.find("request 4: read clock");
  std::size_t table = log.find("request 5: upload event table");
  std::size_t event = log.find("request 3: slot 2 ");
  EXPECT_LT(clock, table) << log;
  EXPECT_LT(table, event) << log;
  EXPECT_NE(event, std::string::npos) << log;
  // Exactly three requests also rules out any further exchange, such as one that sets the base
  // house code.
  EXPECT_EQ(box.engine().requests_seen(), 3) << log;
}

// Reports are printed as the statement is read, before anything is sent,
// and leave the exit code alone.
TEST_F(TelmirasRun, ReportsComeBeforeTheEventsSent) {
  auto& box = attach(1);
  EXPECT_EQ(run({"units", "1", "lamp", "on", "100", "house", "q"}), 0);
  const std::string line = "\n *** units 1 lamp on 100 house q\n *** ";
  // The word lamp comes while units is still pending, so it is reported as a bad unit and not as
  // an unrecognized keyword. The q lies beyond P and leaves the house at its default.
  EXPECT_EQ(output,
            kLocating + "Sending timer event(s)." + line +
                "Bad unit after 'UNITS'.  Unit value not set.\n *** lamp\n" +
                line +
                "The house code must be between 'A' and 'P', house not set.\n"
                "\nEvent 1 sent.");
  EXPECT_EQ(written(box, {}),
            (Slots{{0, {0x08, 0x00, 1, 0, 0x80, 0x00, 0x60, 0x02}}}));
}

// The repeat has to step over slot 3, which is in use, so the two records go to slots 2 and 4 and
// print as events 3 and 5. They differ in the minute alone, 30 and 31.
TEST_F(TelmirasRun, RepeatGoesIntoTheNextFreeSlotOneMinuteLater) {
  std::vector<int> used = {0, 1, 3};
  auto& box = attach(1, used);
  EXPECT_EQ(run({"house", "b", "unit", "5", "dim(21:30)", "level", "7",
                 "everyday", "rep"}),
            0);
  EXPECT_EQ(
      output,
      kLocating + "Sending timer event(s).\nEvent 3 sent.\nEvent 5 sent.");
  EXPECT_EQ(written(box, used),
            (Slots{{2, {0x08, 0x7F, 21, 30, 0x08, 0x00, 0xE0, 0x75}},
                   {4, {0x08, 0x7F, 21, 31, 0x08, 0x00, 0xE0, 0x75}}}));
}

// Each pair is followed directly by its own repeat: off at 23:59 and 0:00, then on at 6:00 and
// 6:01. The first repeat shows the minute carrying through the hour and past midnight.
TEST_F(TelmirasRun, RepeatPastMidnightAndPairsInOrder) {
  auto& box = attach(1);
  EXPECT_EQ(run({"allunits", "off", "2359", "on", "6:00", "rep"}), 0);
  EXPECT_EQ(written(box, {}),
            (Slots{{0, {0x08, 0x00, 23, 59, 0xFF, 0xFF, 0x60, 0x03}},
                   {1, {0x08, 0x00, 0, 0, 0xFF, 0xFF, 0x60, 0x03}},
                   {2, {0x08, 0x00, 6, 0, 0xFF, 0xFF, 0x60, 0x02}},
                   {3, {0x08, 0x00, 6, 1, 0xFF, 0xFF, 0x60, 0x02}}}));
}

// Two times with rep make four sendings for the single free slot, 77. The first is stored and the
// other three each print the exhausted message, giving exit code 2. The first message follows
// "Event 78 sent." without a break, because that text has its newline in front.
TEST_F(TelmirasRun, EventsBeyondTheFreeSlotsAreSkipped) {
  std::vector<int> used;
  for (int slot = 0; slot < 128; ++slot)
    if (slot != 77) used.push_back(slot);
  auto& box = attach(1, used);
  EXPECT_EQ(run({"units", "1", "on", "100", "off", "200", "rep"}), 2);
  EXPECT_EQ(output, kLocating +
                        "Sending timer event(s).\nEvent 78 sent."
                        "Event not sent.  Event storage exhausted.\n"
                        "Event not sent.  Event storage exhausted.\n"
                        "Event not sent.  Event storage exhausted.\n");
  EXPECT_EQ(written(box, used),
            (Slots{{77, {0x08, 0x00, 1, 0, 0x80, 0x00, 0x60, 0x02}}}));
}

// The times run from 10:00 to 10:15. The last is dropped, so slot 14 with 10:14 is the highest one
// written and the exit code stays 0.
TEST_F(TelmirasRun, FifteenEventsOfSixteenTimes) {
  auto& box = attach(1);
  std::vector<std::string> args = {"unit", "9"};
  for (int i = 0; i < 16; ++i) {
    args.push_back("on");
    args.push_back(std::to_string(1000 + i));
  }
  EXPECT_EQ(run(args), 0);
  Slots slots = written(box, {});
  ASSERT_EQ(slots.size(), 15u);
  EXPECT_EQ(
      slots.back(),
      (Slots::value_type{14, {0x08, 0x00, 10, 14, 0x00, 0x80, 0x60, 0x02}}));
}

// Separates the three ways to send nothing. Times without a unit give exit code 1 and a report on
// the output, with standard error left empty. A bad first time, or no time at all, gives code 0
// and an explanation on standard error.
TEST_F(TelmirasRun, NothingToSend) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string after;  // output after "Sending timer event(s)."
    std::string errors;
  };
  // clang-format off
  const Case cases[] = {
      {{"on", "700"}, 1, "\n *** on 700\n *** No units specified, no events downloaded.\n", ""},
      {{"units", "3", "on", "2500"}, 0,
       "\n *** units 3 on 2500\n *** Invalid time on this line.\n",
       "x10: no event sent: '2500' is not a time (h:mm, hh:mm, hmm or hhmm)\n"},
      {{"units", "3"}, 0, "", "x10: no event sent: the statement gives no time\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Uses the first two arguments as the name, so every row needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    x10::reset_link();
    auto& box = attach(1);
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(output, kLocating + "Sending timer event(s)." + c.after);
    EXPECT_EQ(errors, c.errors);
    EXPECT_TRUE(written(box, {}).empty());
  }
}

// What the statement dropped is said on standard error; the output and the
// exit code stay as they were.
TEST_F(TelmirasRun, DroppedWordsNamedOnStandardError) {
  // The -c2 comes after "on", which ended the pending units, so it is reported as unrecognized and
  // not as a bad unit. The bad time 7:75 then ends the reading, and "off 800" is neither sent nor
  // reported.
  auto& box = attach(1);
  EXPECT_EQ(
      run({"units", "3", "on", "100", "-c2", "off", "7:75", "off", "800"}), 0);
  const std::string line = "\n *** units 3 on 100 -c2 off 7:75 off 800\n *** ";
  const std::string no_day =
      "x10: no day word (everyday, weekdays, mon to sun): the events never fire\n";
  EXPECT_EQ(
      output,
      kLocating + "Sending timer event(s)." + line +
          "Unrecognized keyword or unmatched parameter ignored.\n *** -c2\n" +
          line + "Invalid time on this line.\n\nEvent 1 sent.");
  // Three separate notices are expected in order: the late option, found before the link is
  // opened, then the bad time and the missing day, both written after the sending.
  EXPECT_EQ(
      errors,
      "x10: option -c2 after the event's first word is read as a word of the event\n"
      "x10: '7:75' is not a time (h:mm, hh:mm, hmm or hhmm): only the times before it "
      "were sent\n" +
          no_day);
  EXPECT_EQ(written(box, {}),
            (Slots{{0, {0x08, 0x00, 1, 0, 0x20, 0x00, 0x60, 0x02}}}));

  // Days given, or a one-shot mode: nothing to say.
  for (const char* days : {"sat", "today"}) {
    x10::reset_link();
    attach(1);
    EXPECT_EQ(run({"units", "3", "on", "100", days}), 0);
    EXPECT_EQ(errors, "") << days;
  }
  x10::reset_link();
  attach(1);
  // security needs a day word just as the default mode does, so the notice returns.
  EXPECT_EQ(run({"units", "3", "on", "100", "security"}), 0);
  EXPECT_EQ(errors, no_day);
}

TEST_F(TelmirasRun, SecondPortAloneReadsTheTableAndSendsNothing) {
  attach(1);
  auto& box = attach(2);
  // An empty statement still has its clock and table requests made; the log check below relies on
  // that.
  EXPECT_EQ(run({"-c2"}), 0);
  EXPECT_EQ(output, kLocating + "Sending timer event(s).");
  EXPECT_NE(box.log().find("upload event table"), std::string::npos)
      << box.log();
  // A box on the other port shows that nothing was sent to the wrong one.
  EXPECT_EQ(com1_box->log(), "");

  x10::reset_link();
  setenv("X10COM", "2", 1);
  // No -c is given, so the port comes from X10COM. The unknown option -x is passed over and does
  // not use up the word after it.
  EXPECT_EQ(run({"-x", "units", "2", "on", "100"}), 0);
  EXPECT_EQ(written(box, {}),
            (Slots{{0, {0x08, 0x00, 1, 0, 0x40, 0x00, 0x60, 0x02}}}));
  EXPECT_EQ(com1_box->log(), "");

  // A port given, detached and in upper case, wins over an X10COM that
  // would be refused.
  x10::reset_link();
  setenv("X10COM", "3", 1);
  EXPECT_EQ(run({"-C", "2", "units", "3", "on", "100"}), 0);
  // The box on port 2 has stayed attached since the start, and the run before filled its slot 0.
  // This event therefore goes to slot 1 and prints as event 2.
  EXPECT_EQ(output, kLocating + "Sending timer event(s).\nEvent 2 sent.");
  EXPECT_EQ(com1_box->log(), "");
}

// Breaks one exchange per row and expects exit code 3 each time. The last number of a Fault is the
// request it strikes: 1 is the clock, 2 the table, 3 and 4 the first and second event. The full
// table needs no fault, since the scan itself fails when no slot is free. In the last row slot 0
// is in use, so the first event prints as event 2 from slot 1, and the failure names slot 2,
// counted from 0.
TEST_F(TelmirasRun, FailedExchanges) {
  using cp290sim::Fault;
  std::vector<int> full;
  for (int slot = 0; slot < 128; ++slot) full.push_back(slot);
  const std::string no_table =
      "** No event(s) sent.  Failure to upload event address information.\n";
  struct Case {
    const char* name;
    std::vector<int> used;
    std::vector<Fault> faults;
    std::string output;
    std::size_t slots_written;  // a refusing box may still have stored it
  };
  // clang-format off
  const Case cases[] = {
      {"clock silent", {}, {{Fault::kNoReply, 0, 1}},
       kLocating + "** Failure to communicate with X10.\n", 0},
      {"clock checksum", {}, {{Fault::kBadChecksum, 0, 1}},
       kLocating + "** Failure to communicate with X10.\n", 0},
      {"table silent", {}, {{Fault::kNoReply, 0, 2}}, kLocating + no_table, 0},
      {"table checksum", {5}, {{Fault::kBadChecksum, 0, 2}}, kLocating + no_table, 0},
      {"table cut", {5}, {{Fault::kCut, 40, 2}}, kLocating + no_table, 0},
      {"table full", full, {}, kLocating + no_table, 0},
      {"event refused", {}, {{Fault::kStatus, 0, 3}},
       kLocating + "Sending timer event(s). *** units 1 on 100 off 200\n"
                   " *** Event download failed, event number = 0\n",
       1},
      {"second event silent", {0}, {{Fault::kNoReply, 0, 4}},
       kLocating + "Sending timer event(s).\nEvent 2 sent. *** units 1 on 100 off 200\n"
                   " *** Event download failed, event number = 2\n",
       1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x10::reset_link();
    cp290sim::EngineOptions options;
    options.faults = c.faults;
    auto& box = attach(1, c.used, options);
    EXPECT_EQ(run({"units", "1", "on", "100", "off", "200"}), 3);
    EXPECT_EQ(output, c.output);
    Slots slots = written(box, c.used);
    EXPECT_EQ(slots.size(), c.slots_written);
    // The port has to be closed after a failure too, whichever exchange it was.
    EXPECT_EQ(x10::com1_port.installed, 0);
  }
}

// ---- The command line -----------------------------------------------------

std::string help_text() {
  // The text is spelled out again here, version included, so a change to print_help or kVersion
  // has to be made in both places.
  return x10test::help_screen_text(
      "TELMIRAS v3.00 Event download utility for the X10 Powerhouse",
      {
          {0, "Usage: TELMIRAS <-c com_port> event_data"},
          {14, "-c : Specify COM port to use. (Default is 1)"},
          {6,
           "event_data : Specify an event in the same format used by KORVAND."},
          {19, "For example, TELMIRAS units 1,2 on 300 normal mon,tue"},
      });
}

TEST_F(TelmirasRun, HelpAndCommandLineErrorsTouchNoPort) {
  // Both ports get a box, so a run that opened either one by mistake would leave a trace in a log.
  auto& box1 = attach(1);
  auto& box2 = attach(2);
  const std::string no_port = x10test::no_port_text("TELMIRAS");
  const std::string bad_port = x10test::kBadPortText;
  // In the last row -c takes the next word, units, as its port and refuses it. A -c or -C with
  // nothing after it gets the other message, even behind an unknown option such as -q. Help and
  // version requests end with code 0 whatever words follow.
  const x10test::CommandLineCase cases[] = {
      {{}, 0, help_text()},
      {{"?"}, 0, help_text()},
      {{"?units", "1", "on", "100"}, 0, help_text()},
      {{"--help"}, 0, help_text()},
      {{"--version", "units"}, 0, "telmiras 3.00\n"},
      {{"-c"}, 1, no_port},
      {{"-q", "-C"}, 1, no_port},
      {{"-c", "3", "units", "1", "on", "100"}, 1, bad_port},
      {{"-c0", "units", "1", "on", "100"}, 1, bad_port},
      {{"-c", "units", "1", "on", "100"}, 1, bad_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Resets the link but keeps the boxes, so their logs build up over all the rows and one check
    // after the loop covers them.
    x10::reset_link();
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(output, c.output);
  }
  // Neither box saw a byte.
  EXPECT_EQ(box1.log(), "");
  EXPECT_EQ(box2.log(), "");

  // With no -c to override it, a refused X10COM ends the run with code 1 and its own message,
  // again before the port is used.
  setenv("X10COM", "3", 1);
  EXPECT_EQ(run({"units", "1", "on", "100"}), 1);
  EXPECT_EQ(output, x10test::kBadX10ComText);
  EXPECT_EQ(box1.log(), "");
}

}  // namespace
}  // namespace telmiras
