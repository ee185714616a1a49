#include "link/clock_ops.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "link/clock_text.h"
#include "link/cp290.h"
#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/frames.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_pc.h"

namespace x10 {
namespace {

using x10test::Bytes;

// The CP290's side of the clock requests: request 4 answered with the clock
// in `clock` (hours, minutes, day; the next entry after each reading, the
// last one kept), request 2 recorded and answered with `set_status`.
struct ClockBox {
  struct Reading {
    int hours, minutes, day;
  };
  std::vector<Reading> clock = {{7, 44, 2}};
  std::size_t next = 0;
  int set_status = 1;
  Bytes before_set;  // sent ahead of the set-clock reply (a report)
  bool checksum_ok = true;
  std::vector<Bytes> sets;  // minutes, hours, day, checksum of each request 2

  void attach(x10test::ScriptedPeer& peer) {
    peer.reply_to_requests(
        [this](const Bytes& request) -> Bytes {
          if (request[0] == kReadClock) {
            const Reading& r =
                clock[next < clock.size() ? next : clock.size() - 1];
            ++next;
            return x10test::clock_reply(r.minutes, r.hours, r.day, 0x60,
                                        checksum_ok ? 0 : 1);
          }
          if (request[0] == kSetClock) {
            sets.emplace_back(request.begin() + 1, request.end());
            return x10test::concat(
                {before_set, x10test::reply(static_cast<uint8_t>(set_status))});
          }
          return x10test::kSync;
        },
        100);
  }
};

Bytes set_request(int minutes, int hours, int day) {
  return {static_cast<uint8_t>(minutes), static_cast<uint8_t>(hours),
          static_cast<uint8_t>(day),
          static_cast<uint8_t>(minutes + hours + day)};
}

class ClockOpsTest : public ::testing::Test {
 protected:
  explicit ClockOpsTest(const char* time = "1996-03-05 07:45:30") : pc(time) {
    reset_link();
    open_link(1, 0, 3);
  }
  ~ClockOpsTest() override { reset_link(); }

  // Request codes the PC sent, in order.
  std::vector<int> codes() {
    std::vector<int> result;
    for (const Bytes& r : pc.peer.requests()) result.push_back(r[0]);
    return result;
  }

  std::tm pc_time() { return pc::local_time(pc::time_seconds()); }

  x10test::TestPc pc;
  ClockBox box;
};

TEST_F(ClockOpsTest, ReadClock) {
  box.attach(pc.peer);
  int hours = 0, minutes = 0, day = 0;
  EXPECT_EQ(read_cp290_clock(hours, minutes, day), (44 + 7 + 2 + 0x60) & 0xFF);
  EXPECT_EQ(hours, 7);
  EXPECT_EQ(minutes, 44);
  EXPECT_EQ(day, 2);
  EXPECT_EQ(codes(), std::vector<int>{kReadClock});
}

TEST_F(ClockOpsTest, ReadClockFailures) {
  int hours = 0, minutes = 0, day = 0;
  EXPECT_EQ(read_cp290_clock(hours, minutes, day), -1);  // silence

  box.checksum_ok = false;
  box.attach(pc.peer);
  EXPECT_EQ(read_cp290_clock(hours, minutes, day), -1);

  // A reply cut after two data bytes: the rest read as missing, for the
  // price of one reply timeout (4 to 5 s), not one per missing byte.
  pc.peer.reply_to_requests([](const Bytes&) {
    return Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x10, 0x08};
  });
  int64_t start = pc::monotonic_ms();
  EXPECT_EQ(read_cp290_clock(hours, minutes, day), -1);
  EXPECT_LE(pc::monotonic_ms() - start, 6000);
  EXPECT_EQ(minutes, 0x10);
  EXPECT_EQ(hours, 8);
  EXPECT_EQ(day, -1);
}

// A reply summed right is the clock whatever it holds: a box that lost its
// clock (no day, hour 25) is read as it stands. As it may also be a report
// with the clock still to come, the look behind it lasts a reply timeout.
TEST_F(ClockOpsTest, ReadClockHoldingNoValidClock) {
  for (ClockBox::Reading odd :
       {ClockBox::Reading{24, 0, 2}, ClockBox::Reading{25, 0, 2},
        ClockBox::Reading{7, 60, 2}, ClockBox::Reading{7, 61, 2},
        ClockBox::Reading{7, 44, 0}, ClockBox::Reading{7, 44, 3},
        ClockBox::Reading{7, 44, 64 + 32}, ClockBox::Reading{7, 44, 127},
        ClockBox::Reading{7, 44, 128}}) {
    SCOPED_TRACE(odd.hours * 10000 + odd.minutes * 1000 + odd.day);
    reset_link();
    open_link(1, 0, 3);
    box.clock = {odd};
    box.next = 0;
    box.attach(pc.peer);
    request_follows();  // no preamble goes ahead of a doubtful reading
    pc.peer.clear_received();
    int hours = 0, minutes = 0, day = 0;
    const int64_t start = pc::monotonic_ms();
    EXPECT_EQ(read_cp290_clock(hours, minutes, day),
              (odd.minutes + odd.hours + odd.day + 0x60) & 0xFF);
    EXPECT_GE(pc::monotonic_ms() - start, 100 + 3000);
    EXPECT_EQ(minutes, odd.minutes);
    EXPECT_EQ(hours, odd.hours);
    EXPECT_EQ(day, odd.day);
    EXPECT_EQ(pc.peer.received(), x10test::request_frame(kReadClock, {}));
  }
}

// A report frame has the reply's shape and sum. When one comes right before
// or after the reply, the frame that is a clock is the reading; when both
// could be one, or neither, the reading fails. Alone, a report is read as
// the clock (00:98, day 128).
TEST_F(ClockOpsTest, ReadClockTellsAReportFromTheReply) {
  const Bytes clock = x10test::clock_reply(44, 7, 2);  // 07:44 Tuesday
  const Bytes a1_on =
      x10test::report(0x62, 0x00, 0x80);  // minutes 0x62: no clock
  const Bytes m2_on =
      x10test::report(0x02, 0x00, 0x40);  // reads as 00:02 Sunday
  const Bytes no_day = x10test::clock_reply(0, 23, 0);
  struct Case {
    const char* what;
    Bytes answer;
    int result;
    // clang-format off
  } cases[] = {
      {"report first", x10test::concat({a1_on, clock}), (44 + 7 + 2 + 0x60) & 0xFF},
      {"report after", x10test::concat({clock, a1_on}), (44 + 7 + 2 + 0x60) & 0xFF},
      {"report like a clock", x10test::concat({m2_on, clock}), -1},
      {"the same reply twice", x10test::concat({clock, clock}), (44 + 7 + 2 + 0x60) & 0xFF},
      {"reply and noise", x10test::concat({clock, {0x12, 0x34}}), -1},
      {"a report alone", a1_on, 0x62 + 0x80},
      {"report, then a clock with no day", x10test::concat({a1_on, no_day}), -1},
      {"a clock with no day twice", x10test::concat({no_day, no_day}), 23 + 0x60},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_link();
    open_link(1, 0, 3);
    Bytes answer = c.answer;
    pc.peer.reply_to_requests([answer](const Bytes&) { return answer; });
    int hours = 0, minutes = 0, day = 0;
    EXPECT_EQ(read_cp290_clock(hours, minutes, day), c.result);
    if (c.result == ((44 + 7 + 2 + 0x60) & 0xFF)) {
      EXPECT_EQ(hours, 7);
      EXPECT_EQ(minutes, 44);
      EXPECT_EQ(day, 2);
    }
  }
}

// With a request said to follow, a reading that is the clock sends the next
// preamble, and the look for a frame behind the reply lasts as long as the
// preamble is on the line (250 ms, not 500); frames found there are judged
// as without. Behind: frames 100 ms after the answer, a byte time (17 ms)
// apart, as the line brings them: two reports there end after the
// preamble, and the look behind the first still waits for the second.
TEST_F(ClockOpsTest, ReadClockLooksBehindTheReplyWhileTheNextRequestGoesOut) {
  const Bytes clock = x10test::clock_reply(44, 7, 2);
  const Bytes a1_on = x10test::report(0x62, 0x00, 0x80);
  const Bytes a1_off = x10test::report(0x63, 0x00, 0x80);
  const Bytes m2_on = x10test::report(0x02, 0x00, 0x40);
  const int good = (44 + 7 + 2 + 0x60) & 0xFF;
  struct Case {
    const char* what;
    Bytes answer;
    int result;
    bool ahead;
    int64_t at_most_ms;  // from the request to the result
    Bytes behind;
    // clang-format off
  } cases[] = {
      {"the clock", clock, good, true, 100 + 250, {}},
      {"report first", x10test::concat({a1_on, clock}), good, true, 100 + 250, {}},
      {"report after", x10test::concat({clock, a1_on}), good, true, 100 + 250, {}},
      // The first reading was a clock: its preamble went, the reading fails.
      {"report like a clock", x10test::concat({m2_on, clock}), -1, true, 100 + 500, {}},
      // No clock: no preamble ahead, and the look lasts the reply timeout.
      {"a report alone", a1_on, 0x62 + 0x80, false, 100 + 3000 + 100, {}},
      {"two reports behind", clock, -1, true, 100 + 500, x10test::concat({a1_on, a1_off})},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_link();
    open_link(1, 0, 3);
    pc.peer.clear_received();
    Bytes answer = c.answer;
    pc.peer.reply_to_requests([answer](const Bytes&) { return answer; }, 100);
    pc.peer.on_receive([asked = pc.peer.requests().size(), behind = c.behind](
                           x10test::ScriptedPeer& peer, uint8_t) mutable {
      if (peer.requests().size() == asked) return;
      asked = peer.requests().size();
      if (!behind.empty()) peer.send(behind, 100, 17);
    });
    request_follows();
    const int64_t start = pc::monotonic_ms();
    int hours = 0, minutes = 0, day = 0;
    EXPECT_EQ(read_cp290_clock(hours, minutes, day), c.result);
    EXPECT_LE(pc::monotonic_ms() - start, c.at_most_ms);
    pc::idle(pc::monotonic_ms() + 1000);
    EXPECT_EQ(pc.peer.received(),
              x10test::concat({x10test::request_frame(kReadClock, {}),
                               c.ahead ? x10test::kPreamble : Bytes{}}));
  }
}

TEST_F(ClockOpsTest, TestRunClock) {
  link_state.test_run = 1;
  int hours = 0, minutes = 0, day = 0;
  EXPECT_EQ(read_cp290_clock(hours, minutes, day), 1);
  EXPECT_EQ(hours, 1);
  EXPECT_EQ(minutes, 1);
  EXPECT_EQ(day, 1);
  std::tm before = pc_time();
  EXPECT_EQ(set_dos_clock_from_cp290(0), 1);
  EXPECT_EQ(set_dos_clock_from_cp290(1), 1);  // one reading, no endless wait
  EXPECT_EQ(pc_time().tm_hour, before.tm_hour);
  EXPECT_EQ(pc_time().tm_min, before.tm_min);
  EXPECT_TRUE(pc.peer.received().empty());
}

TEST_F(ClockOpsTest, ChangeClockAtThePrompts) {
  struct Case {
    const char* name;
    const char* input;
    int result;
    std::vector<Bytes> sets;
    int time_prompts, day_prompts;
  };
  // clang-format off
  const Case cases[] = {
      {"two empty lines", "\n\n", 0, {}, 1, 1},
      {"end of input", "", 0, {}, 1, 1},
      {"only a new day", "\nfri\n", 0, {set_request(44, 7, 16)}, 1, 1},
      {"only a new time", "8:15\n\n", 0, {set_request(15, 8, 2)}, 1, 1},
      {"invalid entries", "25:00\n7:5\n\n0815\nxyz\nsa\nSaturday\n", 0,
       {set_request(15, 8, 32)}, 4, 3},
      {"invalid day, then empty", "\nxyz\n\n", 0, {set_request(44, 7, 2)}, 1, 2},
      {"input ends after a bad time", "99\n", -1, {}, 2, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockBox fresh;
    box = fresh;
    box.attach(pc.peer);
    pc.input(c.input);
    pc.output();
    EXPECT_EQ(change_cp290_clock(), c.result);
    EXPECT_EQ(box.sets, c.sets);
    std::string expected = "Current Powerhouse time is 07:44\n";
    for (int i = 0; i < c.time_prompts; ++i) expected += "Enter new time: ";
    if (c.day_prompts > 0) expected += "\nCurrent Powerhouse day is Tuesday\n";
    for (int i = 0; i < c.day_prompts; ++i) expected += "Enter new day: ";
    EXPECT_EQ(pc.output(), expected);
  }
}

TEST_F(ClockOpsTest, ChangeClockFailures) {
  EXPECT_EQ(change_cp290_clock(), -1);  // clock not read
  EXPECT_EQ(pc.output(), "");

  box.set_status = 2;
  box.attach(pc.peer);
  pc.input("12:00\n\n");
  EXPECT_EQ(change_cp290_clock(), -1);
  EXPECT_EQ(box.sets, std::vector<Bytes>{set_request(0, 12, 2)});

  // A valid time typed, then one that is not, and nobody to type another.
  ClockBox second;
  box = second;
  box.attach(pc.peer);
  pc.output();
  pc.input("25:00\n");
  EXPECT_EQ(change_cp290_clock(), -1);
  EXPECT_TRUE(box.sets.empty());

}

TEST_F(ClockOpsTest, LongInputLineIsCut) {
  box.attach(pc.peer);
  // The first 79 characters are the answer; the rest of the line is dropped
  // and does not become the next answer.
  pc.input(std::string(200, '9') + "\n\n");
  pc.output();
  EXPECT_EQ(change_cp290_clock(), -1);  // input ends with no valid time
  EXPECT_EQ(pc.output(),
            "Current Powerhouse time is 07:44\nEnter new time: Enter new time: "
            "Enter new time: ");
}

TEST_F(ClockOpsTest, SetBoxFromPcWithoutSync) {
  box.attach(pc.peer);
  EXPECT_EQ(set_cp290_clock_from_dos(0), 0);
  EXPECT_EQ(pc.output(),
            "Setting Powerhouse time to Tue Mar 05 07:45:30 1996\n");
  EXPECT_EQ(box.sets, std::vector<Bytes>{set_request(45, 7, 2)});

  box.set_status = 0;
  EXPECT_EQ(set_cp290_clock_from_dos(0), 0);
  box.set_status = 5;
  EXPECT_EQ(set_cp290_clock_from_dos(0), -1);
}

// A report's first byte, 0 here, reads like an accepted status: the status
// is the one behind the report.
TEST_F(ClockOpsTest, SetClockStatusBehindAReport) {
  box.before_set = x10test::report(0x62, 0x00, 0x80);
  box.attach(pc.peer);
  box.set_status = 5;
  EXPECT_EQ(set_cp290_clock_from_dos(0), -1);
  pc.input("12:00\n\n");
  EXPECT_EQ(change_cp290_clock(), -1);
  box.set_status = 1;
  EXPECT_EQ(set_cp290_clock_from_dos(0), 0);
  EXPECT_EQ(box.sets.size(), 3u);
}

TEST_F(ClockOpsTest, SetBoxFromPcFailsWithoutReply) {
  EXPECT_EQ(set_cp290_clock_from_dos(0), -1);
}

class SyncAtMinuteEnd : public ClockOpsTest {
 protected:
  SyncAtMinuteEnd() : ClockOpsTest("1996-03-10 10:44:57") {}
};

TEST_F(SyncAtMinuteEnd, SetBoxFromPcWaitsForSecondZero) {
  box.attach(pc.peer);
  EXPECT_EQ(set_cp290_clock_from_dos(1), 0);
  EXPECT_EQ(pc.output(),
            "Time is Sun Mar 10 10:44:57 1996\n"
            "Time is Sun Mar 10 10:44:58 1996\n"
            "Time is Sun Mar 10 10:44:59 1996\n"
            "Time is Sun Mar 10 10:45:00 1996\n"
            "Synchronized.\n"
            "Setting Powerhouse time to Sun Mar 10 10:45:00 1996\n");
  EXPECT_EQ(box.sets, std::vector<Bytes>{set_request(45, 10, 64)});
}

TEST_F(ClockOpsTest, SetPcFromBox) {
  box.attach(pc.peer);
  EXPECT_EQ(set_dos_clock_from_cp290(0), 0);
  EXPECT_EQ(pc.output(), "Setting DOS time to 07:44\n");
  std::tm now = pc_time();
  EXPECT_EQ(now.tm_hour, 7);
  EXPECT_EQ(now.tm_min, 44);
  EXPECT_EQ(now.tm_mday, 5);  // the date is kept
  EXPECT_EQ(codes(), std::vector<int>{kReadClock});
}

TEST_F(ClockOpsTest, SetPcFromBoxWaitsForTheMinuteToChange) {
  box.clock = {{7, 44, 2}, {7, 44, 2}, {7, 44, 2}, {7, 45, 2}};
  box.attach(pc.peer);
  // The look behind each reply runs in the pause: four readings and their
  // pauses of one to two seconds each, not two and more, also when the
  // first starts late in a second.
  pc::idle(pc::monotonic_ms() + 600);
  const int64_t start = pc::monotonic_ms();
  EXPECT_EQ(set_dos_clock_from_cp290(1), 0);
  EXPECT_LE(pc::monotonic_ms() - start, 4 * 2000);
  EXPECT_EQ(pc.output(),
            "Setting DOS time to 07:44\nSetting DOS time to 07:44\n"
            "Setting DOS time to 07:44\nSetting DOS time to 07:45\n");
  EXPECT_EQ(codes().size(), 4u);
  std::tm now = pc_time();
  EXPECT_EQ(now.tm_hour, 7);
  EXPECT_EQ(now.tm_min, 45);
  EXPECT_LT(now.tm_sec, 2);
}

TEST_F(ClockOpsTest, SetPcFromBoxFailures) {
  EXPECT_EQ(set_dos_clock_from_cp290(0), -1);
  EXPECT_EQ(pc.output(), "");

  // A box clock that has stopped: the minute never changes, so the wait ends
  // as a failure once a running clock would have turned its minute.
  box.attach(pc.peer);
  int64_t start = pc::monotonic_ms();
  EXPECT_EQ(set_dos_clock_from_cp290(1), -1);
  EXPECT_LT(pc::monotonic_ms() - start, 70000);
  EXPECT_GT(box.next, 30u);
  EXPECT_NE(pc_time().tm_min, 44);  // the PC clock was left to run on
  pc.output();

  // A time DOS refuses is shown and reported, but is no failure; without
  // sync the box is read once, even at minute 61 (the value that stands
  // for "no previous minute").
  for (ClockBox::Reading odd :
       {ClockBox::Reading{25, 0, 2}, ClockBox::Reading{7, 61, 2}}) {
    box.clock = {odd, {7, 44, 2}};
    box.next = 0;
    box.attach(pc.peer);
    EXPECT_GT(set_dos_clock_from_cp290(0), 0);
    EXPECT_EQ(pc.output(), "Setting DOS time to " +
                               std::string(format_time(odd.hours, odd.minutes)) +
                               "\n** DOS error setting time.\n");
    EXPECT_EQ(box.next, 1u);
  }
}

}  // namespace
}  // namespace x10
