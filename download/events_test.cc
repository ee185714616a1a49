/*
 * Runs event-file text through the interpreter and checks what reaches a scripted peer on the
 * link: the request bytes, the texts and marks on the output, the result and the counters in
 * run_state. A test typically sets the peer's replies or chooses a test run, then calls interpret
 * or the link functions, then compares. Requests gather over a whole test, so loops over cases
 * note how many there were before, while output is compared afresh for each case. Waits are
 * measured on a virtual clock. The later tests build event-table replies and check the scan that
 * finds free slots.
 */
#include "download/events.h"

#include <string>
#include <vector>

#include "download/run_state.h"
#include "link/event_table.h"
#include "link/free_slots.h"
#include "link/link.h"
#include "tests/support/korvand_fixture.h"

namespace korvand_test {
namespace {

using korvand::run_state;
using Bytes = std::vector<uint8_t>;

// The expected text of a reported line error. An empty detail still leaves its own "** " line, so
// the three-line shape is the same with or without one.
std::string report(const std::string& line, const std::string& message,
                   const std::string& detail = "") {
  return "\n** " + line + "\n** " + message + "\n** " + detail + "\n";
}

// Adds the bytes from index from up to, but not including, to, modulo 256. For the first record
// below, 0x08 + 0x1F + 0x06 + 0x10 + 0xF0 + 0x02 is 0x12F, which is sent as 0x2F.
uint8_t sum(const Bytes& bytes, std::size_t from, std::size_t to) {
  unsigned total = 0;
  for (std::size_t i = from; i < to; ++i) total += bytes[i];
  return static_cast<uint8_t>(total);
}

// A timer event reduced to what the order and numbering tests compare; mode, days, units and level
// are left out.
struct Sent {
  int slot;
  int function;
  int hour;
  int minute;
  bool operator==(const Sent&) const = default;
};

// Lets a failed comparison print the event in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{slot " << s.slot << " fn " << s.function << " " << s.hour
            << ":" << s.minute << "}";
}

class EventsTest : public KorvandTest {
 protected:
  // Every request 3 the PC sent, checked for its record checksum.
  std::vector<Sent> timer_events() {
    std::vector<Sent> sent;
    for (const Bytes& r : requests()) {
      if (r[0] != 3) continue;
      EXPECT_EQ(r[11], sum(r, 3, 11)) << "record checksum";
      // The record's address is the slot times 8, low byte first: slot 127 is 0x3F8, sent as 0xF8
      // 0x03, and 31 + 3 * 32 gives 127 again. The function is the low half of its byte; the high
      // half carries the level.
      sent.push_back({r[1] / 8 + r[2] * 32, r[10] & 0x0F, r[5], r[6]});
    }
    return sent;
  }
  // The peer answers requests of code with this status, others with 1.
  void answer(int code, uint8_t status) {
    // The lambda holds copies of code and status because the peer calls it after answer has
    // returned.
    pc_.peer.reply_to_requests([code, status](const Bytes& frame) {
      return reply(frame[0] == code ? status : 1);
    });
    x10::open_link(1, 0, 3);
  }
};

// The base code sent is A (0x60), the default, although the line names house J: house changes only
// the events' own house. The rep after 23:59 wraps to 0:00 in slot 3.
TEST_F(EventsTest, FirstEventLineSendsTheBaseHouseCodeThenNumberedEvents) {
  online();
  EXPECT_EQ(interpret("house j unit 4 on 6:00 off 7:15 normal weekdays\n"
                      "unit 1 on 23:59 rep\n"),
            0);
  const std::vector<Bytes> expected = {
      {0, 0x60},
      {3, 0x00, 0x00, 0x08, 0x1F, 0x06, 0x00, 0x10, 0x00, 0xF0, 0x02, 0x2F},
      {3, 0x08, 0x00, 0x08, 0x1F, 0x07, 0x0F, 0x10, 0x00, 0xF0, 0x03, 0x40},
      // The house stays J; the days were the first line's only.
      {3, 0x10, 0x00, 0x08, 0x00, 0x17, 0x3B, 0x80, 0x00, 0xF0, 0x02, 0xCC},
      {3, 0x18, 0x00, 0x08, 0x00, 0x00, 0x00, 0x80, 0x00, 0xF0, 0x02, 0x7A},
  };
  EXPECT_EQ(requests(), expected);
  // One mark for each of the four timer events; the base house code shows none.
  EXPECT_EQ(pc_.output(), "\xFA\xFA\xFA\xFA");
  EXPECT_EQ(run_state.event_count, 4);
  EXPECT_EQ(run_state.base_pending, 0);
}

TEST_F(EventsTest, DebugOutputShowsEachEvent) {
  online();
  run_state.debug_state = korvand::kDebugOutput;
  EXPECT_EQ(
      interpret("@base c\n@house j units 4 10 dim 17:30 level 7 today sat\n"),
      0);
  // Values ending in x are hexadecimal. In the unit mask 1040x the high byte holds units 1 to 8
  // with unit 1 in the top bit, so unit 4 is 10x there and unit 10 is 40x in the low byte. Day 20x
  // is Saturday.
  EXPECT_EQ(
      pc_.output(),
      " Base code changed to 2\n"
      " House code changed to 9\n"
      " Downloading base house code C\n"
      " Event 0, mode 4, day 20x, hr 17 min 30, units 1040x, house J, level 7, cmd 5\n"
      " Downloading event number 0\n"
      "\n");
}

TEST_F(EventsTest, TraceLinesAndMarks) {
  struct Case {
    int16_t debug_state, quiet_mode;
    std::string output;
  };
  // Debug lines appear with quiet mode on as well as off; quiet mode holds back only the marks.
  const std::string debug_lines =
      " Downloading base house code C\n Downloading event number 5\n";
  // clang-format off
  const Case cases[] = {
      {korvand::kDebugOutput, 0, debug_lines},
      {korvand::kDebugOutput, 1, debug_lines},
      {0, 0, std::string(1 + x10::kSlotCount, '\xFA')},  // the event, then each table entry
      {0, 1, ""},
      {3, 0, ""},
  };
  // clang-format on
  test_run();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.debug_state << "/" << c.quiet_mode);
    run_state.debug_state = c.debug_state;
    run_state.quiet_mode = c.quiet_mode;
    // The link functions are called directly, so the output comes from the attached trace alone
    // and not from the interpreter.
    x10::download_base_house_code(2);
    x10::download_timer_event(5, x10::kNormal, x10::kEveryDay, 1, 2, 0xFFFF, 2,
                              0, x10::kOn);
    x10::EventTable table;
    x10::upload_event_table(table);
    EXPECT_EQ(pc_.output(), c.output);
  }
}

// A rep counts for the whole line, even when it stands before the function word, because the
// events are sent at the end of the line. A pair goes out with all its repetitions before the next
// pair starts.
TEST_F(EventsTest, RepetitionOrder) {
  struct Case {
    const char* line;
    std::vector<Sent> sent;
  };
  const Case cases[] = {
      {"unit 1 on 6:00 rep rep", {{0, 2, 6, 0}, {1, 2, 6, 1}, {2, 2, 6, 2}}},
      {"unit 1 on 6:00 off 6:05 rep",
       {{0, 2, 6, 0}, {1, 2, 6, 1}, {2, 3, 6, 5}, {3, 3, 6, 6}}},
      {"unit 1 rep on 23:59", {{0, 2, 23, 59}, {1, 2, 0, 0}}},
  };
  online();
  for (const Case& c : cases) {
    // Puts the event count back to zero, so that each case numbers its slots from 0 again.
    korvand::reset_run_state();
    std::size_t before = timer_events().size();
    EXPECT_EQ(interpret(std::string(c.line) + "\n"), 0);
    std::vector<Sent> sent = timer_events();
    // Drops the events of earlier cases, since the request list keeps growing through the test.
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    EXPECT_EQ(sent, c.sent) << c.line;
  }
}

// Within a line the next request's preamble leaves as soon as the status
// before it is in, while the look behind that status runs; the line's last
// event keeps the look on an idle line. The bytes are the requests' own,
// none more.
TEST_F(EventsTest, NextEventOfTheLineGoesOutWhileTheStatusIsLookedAt) {
  std::vector<int64_t> replied, preamble_starts;
  uint8_t last = 0;
  pc_.peer.on_receive([&](x10test::ScriptedPeer&, uint8_t byte) {
    // The first 0xFF after another byte starts a preamble. A 0xFF inside a record would be counted
    // too, but this line's records have none: their checksums are 0xF0, 0xF1 and 0xF2.
    if (byte == 0xFF && last != 0xFF)
      preamble_starts.push_back(pc::monotonic_ms());
    last = byte;
  });
  pc_.peer.reply_to_requests([&](const Bytes&) {
    replied.push_back(pc::monotonic_ms());
    return reply(1);
  });
  x10::open_link(1, 0, 3);
  EXPECT_EQ(interpret("unit 1 on 6:00 rep rep\n"), 0);
  ASSERT_EQ(requests().size(), 4u);  // the base house code, three events
  // The loop below indexes by these counts, so a wrong count has to stop the test here.
  ASSERT_EQ(preamble_starts.size(), 4u);
  for (std::size_t next = 1; next < 4; ++next)
    EXPECT_LT(preamble_starts[next] - replied[next - 1], x10::kStatusFollowMs)
        << next;
  Bytes frames;
  for (const Bytes& r : requests())
    frames = x10test::concat({frames, x10test::kPreamble, r});
  // Lets the clock run on for a second, so that a preamble sent with no request behind it would be
  // among the received bytes.
  pc::idle(pc::monotonic_ms() + 1000);
  EXPECT_EQ(pc_.peer.received(), frames);
}

// The repetitions stop at the 128 slots while the interval stays 11 minutes: one pair gets 128
// sendings and two get 64 each. Three get 43 each, which is one sending more than fits.
TEST_F(EventsTest, FillUsesTheRoomLeft) {
  struct Case {
    const char* line;
    int pairs;
    int interval;
    int sendings;  // per pair
  };
  const Case cases[] = {
      {"unit 1 on 0:00 fill", 1, 11, 128},
      {"unit 1 on 6:00 off 6:05 fill", 2, 11, 64},
      {"unit 1 on 1:00 off 2:00 dim 3:00 fill", 3, 11, 43},
  };
  online();
  for (const Case& c : cases) {
    korvand::reset_run_state();
    std::size_t before = timer_events().size();
    int result = interpret(std::string(c.line) + "\n");
    // Read in every case, also where no message is expected, so that the marks of one case do not
    // run into the next.
    std::string output = pc_.output();
    int sent = c.pairs * c.sendings;
    EXPECT_EQ(run_state.event_count, sent > 128 ? 128 : sent) << c.line;
    // Three pairs make 129 sendings: the last one finds no room.
    bool exhausted = sent > 128;
    EXPECT_EQ(result, exhausted ? 4 : 0) << c.line;
    EXPECT_EQ(output.find("No download possible, event storage exhausted.") !=
                  std::string::npos,
              exhausted)
        << c.line;
    // Each pair (a function of its own here) steps by the interval.
    std::vector<Sent> events = timer_events();
    events.erase(events.begin(), events.begin() + static_cast<long>(before));
    for (std::size_t i = 1; i < events.size(); ++i) {
      // Where the function changes, the next pair starts at its own time, so there is no interval
      // to check between the two.
      if (events[i].function != events[i - 1].function) continue;
      int step = (events[i].hour - events[i - 1].hour) * 60 + events[i].minute -
                 events[i - 1].minute;
      // The remainder by a day's minutes keeps a step over midnight positive: 23:55 to 0:06 gives
      // -1429, and with 1440 added that is 11.
      EXPECT_EQ((step + 1440) % 1440, c.interval)
          << c.line << " at " << events[i];
    }
  }
  // The times of the single pair: 00:00, 00:11, ... 23:17, slots 0..127.
  korvand::reset_run_state();
  std::size_t before = timer_events().size();
  EXPECT_EQ(interpret("unit 1 on 0:00 fill\n"), 0);
  std::vector<Sent> sent = timer_events();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  ASSERT_EQ(sent.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    // Slot i lies i * 11 minutes after midnight; the last one, 127 * 11 = 1397 minutes, is 23:17.
    EXPECT_EQ(sent[i], (Sent{i, 2, i * 11 / 60, i * 11 % 60}));
  }
  EXPECT_EQ(sent.back(), (Sent{127, 2, 23, 17}));
}

// With 127 events counted, the pair itself takes the last place and fill adds no repetition. The
// result 0 shows that no sending was refused.
TEST_F(EventsTest, FillWithNoRoomLeftSendsOnce) {
  test_run();
  run_state.event_count = 127;
  EXPECT_EQ(interpret("unit 1 on 0:00 fill\n"), 0);
  EXPECT_EQ(run_state.event_count, 128);
}

// The limit stops the line's third event: the bytes end with the second
// record, no preamble sent ahead for the one stopped.
TEST_F(EventsTest, EventLimitRefusesFurtherEvents) {
  online();
  EXPECT_EQ(
      interpret(
          "event_limit 2\nunit 1 on 1:00 off 2:00 on 3:00\nunit 2 on 4:00\n"),
      4);
  EXPECT_EQ(timer_events(), (std::vector<Sent>{{0, 2, 1, 0}, {1, 3, 2, 0}}));
  Bytes frames;
  for (const Bytes& r : requests())
    frames = x10test::concat({frames, x10test::kPreamble, r});
  pc::idle(pc::monotonic_ms() + 1000);
  EXPECT_EQ(pc_.peer.received(), frames);
  std::string exhausted = "No download possible, event storage exhausted.";
  // The second line is still read after the first has met the limit, and each line reports the
  // exhausted storage once, however many of its events are left.
  EXPECT_EQ(pc_.output(),
            "\xFA\xFA" + report("unit 1 on 1:00 off 2:00 on 3:00", exhausted) +
                report("unit 2 on 4:00", exhausted));
  EXPECT_EQ(run_state.event_count, 2);
}

// Two pairs without units give a single report, and nothing is sent, not even the base house code.
// The base therefore stays pending, and a later base line could still change it.
TEST_F(EventsTest, PairsWithoutUnitsAreDroppedWithOneReport) {
  online();
  EXPECT_EQ(interpret("house b on 1:00 off 2:00 everyday\n"), 4);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(pc_.output(), report("house b on 1:00 off 2:00 everyday",
                                 "No units specified, no events downloaded."));
  EXPECT_EQ(run_state.base_pending, 1);
}

// A bad unit or level is reported and skipped, and the event still goes out with what remains:
// units 0 2 sends unit 2 alone. Day words add up (sat 0x20 with weekdays 0x1F is 0x3F), everyday
// sets all seven, and of several mode words the last one stands.
TEST_F(EventsTest, UnitsLevelModeAndDays) {
  struct Case {
    const char* line;
    // Each unit byte has its lowest unit in the top bit: units 1 and 3 are 0x80 + 0x20 = 0xA0, and
    // unit 16 is 0x01. The last byte is level and function: level 18 is 0x12, its low half 2 goes
    // on top, and dim is 5, giving 0x25.
    Bytes
        record;  // mode, days, hour, minute, units 1-8, units 9-16, house, function
    const char* report_message;
    const char* report_detail;
  };
  // clang-format off
  const Case cases[] = {
      {"units 1 3 16 on 1:00", {8, 0, 1, 0, 0xA0, 0x01, 0x60, 0x02}, nullptr, nullptr},
      {"allunits off 1:00", {8, 0, 1, 0, 0xFF, 0xFF, 0x60, 0x03}, nullptr, nullptr},
      {"unit 9 level 18 dim 1:00", {8, 0, 1, 0, 0x00, 0x80, 0x60, 0x25}, nullptr, nullptr},
      {"unit 9 level 31 up 1:00", {8, 0, 1, 0, 0x00, 0x80, 0x60, 0xF6}, nullptr, nullptr},
      {"unit 8 level x fade 1:00", {8, 0, 1, 0, 0x01, 0x00, 0x60, 0x04},
       "Bad value after 'LEVEL'.  Level not set.", "x"},
      {"units 0 2 on 1:00", {8, 0, 1, 0, 0x40, 0x00, 0x60, 0x02},
       "Bad unit after 'UNITS'.  Unit value not set.", "0"},
      {"units 17 2 on 1:00", {8, 0, 1, 0, 0x40, 0x00, 0x60, 0x02},
       "Bad unit after 'UNITS'.  Unit value not set.", "17"},
      {"unit 1 on 1:00 normal today", {4, 0, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
      {"unit 1 on 1:00 tomorrow security", {9, 0, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
      {"unit 1 on 1:00 tomorrow", {2, 0, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
      {"unit 1 on 1:00 mon fri everyday", {8, 127, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
      {"unit 1 on 1:00 sat weekdays", {8, 0x3F, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
      {"unit 1 on 1:00 Tuesday SUN", {8, 0x42, 1, 0, 0x80, 0x00, 0x60, 0x02}, nullptr, nullptr},
  };
  // clang-format on
  online();
  for (const Case& c : cases) {
    korvand::reset_run_state();
    // Keeps the base house code from being sent first, so that each line makes exactly one
    // request.
    run_state.base_pending = 0;
    std::size_t before = requests().size();
    interpret(std::string(c.line) + "\n");
    ASSERT_EQ(requests().size(), before + 1) << c.line;
    const Bytes& r = requests().back();
    EXPECT_EQ(Bytes(r.begin() + 3, r.begin() + 11), c.record) << c.line;
    std::string expected = "\xFA";
    if (c.report_message)
      expected = report(c.line, c.report_message, c.report_detail) + expected;
    EXPECT_EQ(pc_.output(), expected) << c.line;
  }
}

TEST_F(EventsTest, EventLimitOfThirtyOnePairsPerLine) {
  test_run();
  std::string line = "unit 1";
  // Builds the times 100 to 131, that is 1:00 to 1:31 without a colon. The line comes to 230
  // characters and so fits into one read of 254.
  for (int i = 0; i < 32; ++i)
    line += " on 1" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  EXPECT_EQ(interpret(line + "\n"), 4);
  // The 32nd pair is reported while the line is being read, so the message comes before the marks
  // of the 31 events that are still sent.
  EXPECT_EQ(pc_.output(),
            std::string(31, '\xFA')
                .insert(0, report(line, "Event limit reached for this line.")));
  EXPECT_EQ(run_state.event_count, 31);
}

// The acknowledgement followed by the report frame of a direct command. Its checksum covers bytes
// 7 to 10, leaving out the six 0xFF and the 0x01, and units 9 to 16 come before units 1 to 8, the
// reverse of a timer record.
Bytes direct_echo(uint8_t house_function, uint8_t units_9_16,
                  uint8_t units_1_8) {
  Bytes frame = reply(1);
  Bytes report_frame = {0xFF, 0xFF,           0xFF,       0xFF,      0xFF, 0xFF,
                        0x01, house_function, units_9_16, units_1_8, 0x00};
  report_frame.push_back(sum(report_frame, 7, 11));
  frame.insert(frame.end(), report_frame.begin(), report_frame.end());
  return frame;
}

// In mode now the times on the line are not sent: a command carries function, house and units,
// with a checksum over those four bytes (0x02 + 0x60 + 0x00 + 0x80 = 0xE2).
TEST_F(EventsTest, ModeNowSendsDirectCommands) {
  pc_.peer.reply_to_requests(
      [](const Bytes&) { return direct_echo(0x62, 0x00, 0x80); }, 300);
  x10::open_link(1, 0, 3);
  EXPECT_EQ(interpret("house a unit 1 on 18:00 off 19:00 now\n"), 0);
  const std::vector<Bytes> expected = {{1, 0x02, 0x60, 0x00, 0x80, 0xE2},
                                       {1, 0x03, 0x60, 0x00, 0x80, 0xE3}};
  EXPECT_EQ(requests(), expected);
  EXPECT_EQ(pc_.output(), "\xF7\xF7");
  // The longer wait for the report frame must not outlast the command; later requests count on the
  // normal timeout of 3.
  EXPECT_EQ(x10::link_state.reply_timeout, 3);
  EXPECT_EQ(run_state.event_count, 0);
  EXPECT_EQ(run_state.base_pending, 1);  // direct commands send no base code
}

TEST_F(EventsTest, FailedDirectCommandIsReportedAndPausesThreeSeconds) {
  // Acknowledged, but the report frame never comes: the 15-second wait ends.
  pc_.peer.reply_to_requests([](const Bytes&) { return reply(1); });
  x10::open_link(1, 0, 3);
  run_state.debug_state = 1;  // no marks, no debug output
  int64_t start = pc::monotonic_ms();
  EXPECT_EQ(interpret("unit 5 dim 1:00 level 3 now\n"), 4);
  int64_t elapsed = pc::monotonic_ms() - start;
  // Level 3 and dim (5) share the byte 0x35; unit 5 is 0x08 in the last unit byte.
  EXPECT_EQ(requests(),
            (std::vector<Bytes>{{1, 0x35, 0x60, 0x00, 0x08, 0x9D}}));
  EXPECT_EQ(pc_.output(), report("unit 5 dim 1:00 level 3 now",
                                 "Unexpected reply from a direct command."));
  EXPECT_EQ(x10::link_state.reply_timeout, 3);
  // 16 to 17 seconds for the report frame, then 3 to 4 seconds of pause
  // (beep time included), on the virtual clock.
  EXPECT_GE(elapsed, 19000);
  EXPECT_LE(elapsed, 22000);
}

// A failed timer download does not change the result or stop the line: the next event takes number
// 1, not 0 again. The message shows the line after symbol processing, so the parentheses are gone.
TEST_F(EventsTest, FailedTimerDownloadIsNamedAndTheNumberUsedUp) {
  answer(3, 0);
  EXPECT_EQ(interpret("unit 1 on 1:00 (off 2:00)\n"), 0);
  EXPECT_EQ(
      pc_.output(),
      "\xFA\n** unit 1 on 1:00 off 2:00 \n** Event download failed, event number = 0\n"
      "\xFA\n** unit 1 on 1:00 off 2:00 \n** Event download failed, event number = 1\n");
  EXPECT_EQ(run_state.event_count, 2);
  EXPECT_EQ(run_state.run_status, 0);
}

// Without its base house code the run cannot go on: the result is 3, no timer event follows the
// refused request, and the second line is not processed.
TEST_F(EventsTest, RefusedBaseHouseCodeEndsTheRun) {
  answer(0, 2);
  EXPECT_EQ(interpret("base p\nunit 1 on 1:00\nunit 2 on 2:00\n"), 3);
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0, 0xC0}}));
  EXPECT_EQ(
      pc_.output(),
      "\n** Failed to download base housecode P, - no events processed.\n");
}

// The event table reply: slots 0..used-1 in use, the rest free.
Bytes event_table(int used, int checksum_error = 0) {
  Bytes table = reply(1);
  unsigned total = 0;
  for (int slot = 0; slot < 128; ++slot) {
    // A used slot takes eight bytes and a free one a single 0xFF, so the table's length depends on
    // used. Only the bytes of used slots enter the checksum.
    if (slot < used) {
      Bytes record = {8,    127, static_cast<uint8_t>(slot % 24), 0, 0x80, 0,
                      0x60, 2};
      for (uint8_t b : record) total += b;
      table.insert(table.end(), record.begin(), record.end());
    } else {
      table.push_back(0xFF);
    }
  }
  table.push_back(static_cast<uint8_t>(total + checksum_error));
  return table;
}

TEST_F(EventsTest, AppendModeFillsOnlyFreeSlots) {
  pc_.peer.reply_to_requests([](const Bytes& frame) {
    return frame[0] == 5 ? event_table(10) : reply(1);
  });
  x10::open_link(1, 0, 3);
  run_state.append_mode = 1;
  EXPECT_EQ(x10::scan_event_table(), 0);
  // The scan shows one mark per slot, whether it is used or free.
  EXPECT_EQ(pc_.output(), std::string(128, '\xFA'));
  EXPECT_EQ(x10::count_free_slots(), 118);
  EXPECT_EQ(interpret("unit 1 on 1:00 off 2:00\n"), 0);
  // New events go to the lowest free slots, here 10 and 11, and leave the ten stored ones alone.
  EXPECT_EQ(timer_events(), (std::vector<Sent>{{10, 2, 1, 0}, {11, 3, 2, 0}}));
  EXPECT_EQ(requests().size(), 3u);  // the upload and two events; no base code
  EXPECT_EQ(x10::count_free_slots(), 116);
}

TEST_F(EventsTest, ScanFailures) {
  struct Case {
    const char* what;
    Bytes answer;
    int free_after;
  };
  Bytes cut = event_table(5);
  // The status reply is 7 bytes long; slots 0 to 2 follow whole, then half of the next record.
  cut.resize(7 + 8 * 3 + 4);  // stops inside slot 3's record
  // Within this test the name hides the report() helper above.
  const Bytes report = x10test::report(0x62, 0x00, 0x80);  // A1 on
  // Whatever fails, no slot is left free: a slot shown free by a table not
  // read whole may hold an event.
  // clang-format off
  const Case cases[] = {
      {"wrong checksum", event_table(5, 1), 0},
      {"every slot used", event_table(128), 0},
      {"no reply", {}, 0},
      {"cut table", cut, 0},
      {"report before the table", x10test::concat({report, event_table(5)}), 0},
      {"report right after the table", x10test::concat({event_table(5), report}), 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    x10::reset_link();
    // Clears the flags before each scan, so that the count checked below comes from this case
    // alone.
    x10::reset_free_slots();
    Bytes bytes = c.answer;
    pc_.peer.reply_to_requests([bytes](const Bytes&) { return bytes; });
    x10::open_link(1, 0, 3);
    run_state.quiet_mode = 1;
    int64_t start = pc::monotonic_ms();
    // A table read whole but without a free slot fails as well, since no event could be added.
    EXPECT_EQ(x10::scan_event_table(), -1) << c.what;
    EXPECT_EQ(x10::count_free_slots(), c.free_after) << c.what;
    // A silence costs one reply timeout, not one per missing byte.
    EXPECT_LE(pc::monotonic_ms() - start, 6000) << c.what;
  }
}

// A timer event said to follow the scan has its preamble sent behind a
// table read whole, and only when a slot is free for it.
TEST_F(EventsTest, ScanSendsTheNextPreambleOnlyWithASlotFree) {
  struct Case {
    int used;
    int result;
    bool ahead;
  } cases[] = {{10, 0, true}, {128, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    x10::reset_link();
    // The received bytes are compared whole, so those of the case before have to go first.
    pc_.peer.clear_received();
    Bytes table = event_table(c.used);
    pc_.peer.reply_to_requests([table](const Bytes&) { return table; });
    x10::open_link(1, 0, 3);
    run_state.quiet_mode = 1;
    EXPECT_EQ(x10::scan_event_table(true), c.result);
    // Gives a preamble sent ahead time to arrive; with every slot used, none may follow the
    // request.
    pc::idle(pc::monotonic_ms() + 1000);
    EXPECT_EQ(
        pc_.peer.received(),
        x10test::concat(
            {x10test::kPreamble, {5}, c.ahead ? x10test::kPreamble : Bytes{}}));
  }
}

TEST_F(EventsTest, TakeFreeSlotLowestFirstThen128) {
  // Slot 5 is freed first to show that the lowest number is taken, not the one freed earliest.
  // With none left the result is 128, one past the last slot.
  x10::free_slots[5] = 1;
  x10::free_slots[2] = 1;
  EXPECT_EQ(x10::take_free_slot(), 2);
  EXPECT_EQ(x10::take_free_slot(), 5);
  EXPECT_EQ(x10::take_free_slot(), 128);
  EXPECT_EQ(x10::count_free_slots(), 0);
}

TEST_F(EventsTest, TestRunAcceptsEverything) {
  test_run();
  EXPECT_EQ(interpret("unit 1 on 1:00 off 2:00\nunit 2 on 3:00 now\n"), 0);
  EXPECT_EQ(pc_.output(), "\xFA\xFA\xF7");
  // Two timer events count; the direct command shows its own mark but takes no event number.
  EXPECT_EQ(run_state.event_count, 2);
}

}  // namespace
}  // namespace korvand_test
