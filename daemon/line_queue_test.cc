#include "daemon/line_queue.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/frames.h"
#include "tests/support/status_wait_cases.h"

namespace cp290d {
namespace {

using x10test::concat;
using x10test::reply;
using x10test::request_frame;

const std::vector<uint8_t> kReadClock = request_frame(4, {});
const std::vector<uint8_t> kClockReply =
    reply(0x01, {0x1E, 0x11, 0x02, 0xF0, 0x21});
const std::vector<uint8_t> kDirectOn =
    request_frame(1, {0x02, 0x60, 0x00, 0x80, 0xE2});
const std::vector<uint8_t> kStatusOk = reply(0x01);
const std::vector<uint8_t> kReportA1On = x10test::report(0x62, 0x00, 0x80);

// A direct command for house A with level, so each is told apart.
Request direct_dim(int level) {
  Request r{1, {uint8_t(level * 16 + 5), 0x60, 0x00, 0x80}};
  r.data.push_back(uint8_t(r.data[0] + 0x60 + 0x80));
  return r;
}

// A line with two clients, a and b, and everything the queue hands out.
struct Line : LineSink {
  std::vector<std::vector<uint8_t>> boxed;
  std::map<int, std::vector<uint8_t>> clients;
  std::vector<Report> reports;
  std::vector<std::pair<int, Outcome>> done;
  std::vector<std::string> logs;
  std::vector<uint8_t> sent_codes;
  std::vector<std::vector<int>> exchanges;  // client, code, status (-1 none)
  LineQueue queue;
  int a, b;
  int64_t now = 1000;

  explicit Line(LineOptions options = LineOptions{}) : queue(options, *this) {
    a = queue.add_client("a");
    b = queue.add_client("b");
  }
  void to_box(const std::vector<uint8_t>& f) override { boxed.push_back(f); }
  void to_client(int c, const uint8_t* p, size_t n) override {
    clients[c].insert(clients[c].end(), p, p + n);
  }
  void report(const Report& r) override { reports.push_back(r); }
  void own_done(int tag, const Outcome& o) override {
    done.push_back({tag, o});
  }
  void log(const std::string& l) override { logs.push_back(l); }
  void sent(const Request& r) override { sent_codes.push_back(r.code); }
  void answered(int c, const Request& r, const Outcome& o) override {
    exchanges.push_back({c, r.code, o.reply.empty() ? -1 : o.reply[0]});
  }
  void from(int client, const std::vector<uint8_t>& bytes) {
    queue.client_bytes(client, bytes.data(), bytes.size(), now);
  }
  void box(const std::vector<uint8_t>& bytes) {
    queue.box_bytes(bytes.data(), bytes.size(), now);
  }
  void wait(int ms) {
    now += ms;
    queue.advance(now);
  }
  bool logged(const std::string& text) const {
    for (const std::string& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// For the rules of the line alone: programs that wait as long as it takes.
LineOptions patient() {
  LineOptions options;
  options.program_wait_ms = 1000000;
  return options;
}

TEST(LineQueue, OneRequestAtATimeEachReplyToItsAsker) {
  Line line;
  line.from(line.a, kReadClock);
  std::vector<uint8_t> base_j = request_frame(0, {0xF0});
  line.from(line.b, base_j);
  ASSERT_EQ(line.boxed.size(), 1u);  // b waits while a's request is out
  EXPECT_EQ(line.boxed[0], kReadClock);

  // The reply in two pieces, as a serial line delivers it.
  line.box(std::vector<uint8_t>(kClockReply.begin(), kClockReply.begin() + 8));
  EXPECT_EQ(line.boxed.size(), 1u);
  line.box(std::vector<uint8_t>(kClockReply.begin() + 8, kClockReply.end()));
  EXPECT_EQ(line.clients[line.a], kClockReply);
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_EQ(line.boxed[1], base_j);
  line.box(kStatusOk);
  line.wait(35);  // no report follows the status: it stands
  EXPECT_EQ(line.clients[line.b], kStatusOk);
  EXPECT_EQ(line.clients[line.a], kClockReply);
  EXPECT_TRUE(line.queue.idle());
  EXPECT_EQ(line.sent_codes, (std::vector<uint8_t>{4, 0}));
  EXPECT_EQ(line.exchanges,
            (std::vector<std::vector<int>>{{line.a, 4, 1}, {line.b, 0, 1}}));
  EXPECT_TRUE(line.logged("a: read clock"));
  EXPECT_TRUE(line.logged("a: reply status 1, clock Tue 17:30, base house J"));
  EXPECT_TRUE(line.logged("b: set base house code J"));
}

TEST(LineQueue, DirectCommandHoldsTheLineUntilItsReportWhichGoesToAll) {
  Line line;
  line.from(line.a, kDirectOn);
  line.from(line.b, kReadClock);
  line.box(kStatusOk);
  line.wait(35);
  EXPECT_EQ(line.clients[line.a], kStatusOk);
  EXPECT_EQ(line.boxed.size(), 1u);  // b's request waits for the report
  line.box(kReportA1On);
  // Its sender has it at once; b, whose request waits, once it is free.
  std::vector<uint8_t> status_and_report = kStatusOk;
  status_and_report.insert(status_and_report.end(), kReportA1On.begin(),
                           kReportA1On.end());
  EXPECT_EQ(line.clients[line.a], status_and_report);
  EXPECT_TRUE(line.clients[line.b].empty());
  ASSERT_EQ(line.reports.size(), 1u);
  EXPECT_EQ(line.reports[0].units, 0x8000);
  EXPECT_TRUE(line.logged("report: house A units 1 on"));
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_EQ(line.boxed[1], kReadClock);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.b], kClockReply);
  line.wait(999);
  EXPECT_EQ(line.clients[line.b], kClockReply);
  line.wait(1);
  std::vector<uint8_t> reply_then_report = kClockReply;
  reply_then_report.insert(reply_then_report.end(), kReportA1On.begin(),
                           kReportA1On.end());
  EXPECT_EQ(line.clients[line.b], reply_then_report);
}

TEST(LineQueue, ReportsWhileIdleGoToEveryClient) {
  Line line;
  // Split mid-sync: the frame goes out whole.
  line.box(std::vector<uint8_t>(kReportA1On.begin(), kReportA1On.begin() + 3));
  EXPECT_TRUE(line.clients[line.a].empty());
  line.box(std::vector<uint8_t>(kReportA1On.begin() + 3, kReportA1On.end()));
  EXPECT_EQ(line.clients[line.a], kReportA1On);
  EXPECT_EQ(line.clients[line.b], kReportA1On);
  EXPECT_EQ(line.reports.size(), 1u);
  // Noise outside frames goes on as it is.
  line.box({0x12, 0x34});
  EXPECT_EQ(line.clients[line.b].size(), kReportA1On.size() + 2);
}

TEST(LineQueue, ReportsWaitUntilABusyClientIsBetweenExchanges) {
  Line line;
  line.from(line.a, kReadClock);
  line.box(kClockReply);
  line.wait(100);
  line.box(kReportA1On);  // right behind a's reply
  EXPECT_EQ(line.clients[line.b], kReportA1On);
  EXPECT_EQ(line.clients[line.a], kClockReply);
  EXPECT_EQ(line.queue.next_deadline_ms(), 2000);
  // a goes on with its next request before it has settled: held on.
  line.wait(500);
  line.from(line.a, kReadClock);
  line.box(kClockReply);
  line.wait(999);
  std::vector<uint8_t> two = kClockReply;
  two.insert(two.end(), kClockReply.begin(), kClockReply.end());
  EXPECT_EQ(line.clients[line.a], two);
  line.wait(1);
  two.insert(two.end(), kReportA1On.begin(), kReportA1On.end());
  EXPECT_EQ(line.clients[line.a], two);
}

// A program that has just opened its port writes its first request soon,
// and reads what came before it as its reply; one that asks nothing (a
// monitor) gets the reports a moment later, in their order.
TEST(LineQueue, ReportsWaitAMomentForAProgramThatHasJustOpenedItsPort) {
  const std::vector<uint8_t> kReportA2Off = x10test::report(0x63, 0x00, 0x40);
  for (bool asks : {true, false}) {
    SCOPED_TRACE(asks ? "it asks" : "it only listens");
    Line line;
    line.queue.client_opened(line.a, line.now);
    line.box(kReportA1On);
    EXPECT_EQ(line.clients[line.b], kReportA1On);
    EXPECT_TRUE(line.clients[line.a].empty());
    line.wait(20);
    if (asks) {
      line.from(line.a, kReadClock);
      line.box(kClockReply);
      EXPECT_EQ(line.clients[line.a], kClockReply);
      line.wait(1000);
      EXPECT_EQ(line.clients[line.a], concat({kClockReply, kReportA1On}));
      continue;
    }
    line.box(kReportA2Off);
    EXPECT_EQ(line.queue.next_deadline_ms(), line.now - 20 + 1000);
    line.wait(979);
    EXPECT_TRUE(line.clients[line.a].empty());
    line.wait(1);
    EXPECT_EQ(line.clients[line.a], concat({kReportA1On, kReportA2Off}));
  }
}

// A program writes its request a byte at a time and reads what has come
// once it is written: a report that reaches it while its preamble is under
// way is read as its reply. So from its first 0xFF it is in an exchange.
TEST(LineQueue, ReportWhileAPreambleIsUnderWayWaitsForTheExchangeToEnd) {
  const std::vector<uint8_t> set_clock =
      request_frame(2, {0x1E, 0x11, 0x02, 0x31});
  for (size_t split : {size_t(1), size_t(2), size_t(wire::kPreambleLength)}) {
    SCOPED_TRACE(split);
    Line line;
    line.from(line.a, std::vector<uint8_t>(set_clock.begin(),
                                           set_clock.begin() + split));
    line.box(kReportA1On);
    EXPECT_EQ(line.clients[line.b], kReportA1On);
    EXPECT_TRUE(line.clients[line.a].empty());
    line.wait(10);
    line.from(line.a, std::vector<uint8_t>(set_clock.begin() + split,
                                           set_clock.end()));
    line.box(kStatusOk);
    line.wait(35);
    EXPECT_EQ(line.clients[line.a], kStatusOk);
    line.wait(1000);  // settled: the report now
    EXPECT_EQ(line.clients[line.a], concat({kStatusOk, kReportA1On}));
  }
  // A 0xFF with nothing behind it holds a program's reports for a second.
  Line line;
  line.from(line.a, {0xFF});
  line.box(kReportA1On);
  EXPECT_EQ(line.queue.next_deadline_ms(), line.now + 1000);
  line.wait(999);
  EXPECT_TRUE(line.clients[line.a].empty());
  line.wait(1);
  EXPECT_EQ(line.clients[line.a], kReportA1On);
}

TEST(LineQueue, ReportInAClockReadsWaitGoesAsAReportAndTheClockToItsAsker) {
  Line line;
  line.from(line.a, kReadClock);
  std::vector<uint8_t> both = concat({kReportA1On, kClockReply});
  // Byte by byte, as a slow line gives them.
  for (uint8_t byte : both) line.box({byte});
  EXPECT_EQ(line.clients[line.a], kClockReply);
  EXPECT_EQ(line.clients[line.b], kReportA1On);
  ASSERT_EQ(line.reports.size(), 1u);
  EXPECT_TRUE(line.logged("a: reply status 1, clock Tue 17:30"));
  line.wait(1000);  // once a has settled, the report too
  EXPECT_EQ(line.clients[line.a], concat({kClockReply, kReportA1On}));
  // A frame that holds no clock and nothing behind it within the reply
  // timeout: the clock as it stands, as the programs read it.
  line.from(line.b, kReadClock);
  line.box(kReportA1On);
  line.wait(2999);
  EXPECT_FALSE(line.queue.idle());
  EXPECT_EQ(line.clients[line.b], kReportA1On);
  line.wait(1);
  EXPECT_FALSE(line.logged("b: no reply"));
  EXPECT_EQ(line.clients[line.b], concat({kReportA1On, kReportA1On}));
  EXPECT_EQ(line.reports.size(), 1u);
}

// A port's program waiting for its reply gets it or nothing: a request
// dropped or unanswered is answered by silence, so that the program times
// out and says so, and what is held for the port waits until it has given
// up (its next request, its close, or the longest wait a program has).
TEST(LineQueue, AProgramWaitingForItsReplyGetsItOrNothing) {
  const int64_t longest = LineOptions{}.dropped_hold_ms;
  for (bool device_gone : {true, false}) {
    SCOPED_TRACE(device_gone ? "device gone" : "no reply");
    Line line;
    if (device_gone) {
      // b's read on the line, a's command behind it, two reports in b's
      // wait: held for a.
      line.from(line.b, kReadClock);
      line.from(line.a, kDirectOn);
      line.box(kReportA1On);
      line.box(kReportA1On);
      line.queue.line_down(line.now);
      EXPECT_TRUE(line.logged("a: direct command"));
    } else {
      line.from(line.a, kDirectOn);
      line.box(kReportA1On);  // where the status should be: a report
      line.wait(3500);
      EXPECT_TRUE(line.logged("a: no reply within 3000 ms"));
    }
    line.wait(int(longest) - 100);
    EXPECT_TRUE(line.clients[line.a].empty());
    if (device_gone) {
      // Gone before it gave up: the next program on a has nothing of it.
      line.queue.client_gone(line.a);
      line.wait(int(longest));
      EXPECT_TRUE(line.clients[line.a].empty());
    } else {
      line.wait(1000);  // it has given up by now
      EXPECT_EQ(line.clients[line.a], kReportA1On);
    }
  }
  // Asked while the device was away: the box's reports once it is back are
  // not its reply either.
  {
    Line line;
    line.queue.line_down(line.now);
    line.from(line.a, kDirectOn);
    line.queue.line_up();
    line.box(kReportA1On);
    line.box(kReportA1On);
    line.wait(int(longest) - 100);
    EXPECT_TRUE(line.clients[line.a].empty());
    EXPECT_EQ(line.clients[line.b], concat({kReportA1On, kReportA1On}));
  }
  // Its next request says it has given up: what is held comes once that
  // exchange has ended.
  Line line;
  line.from(line.a, request_frame(0, {0xF0}));
  line.box(kReportA1On);  // and no status
  line.wait(3500);
  line.from(line.a, kReadClock);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.a], kClockReply);
  line.wait(1000);
  EXPECT_EQ(line.clients[line.a], concat({kClockReply, kReportA1On}));
}

// A port that has read the event table chooses its slots from it: the
// others' table reads and event downloads wait until it has written them
// (it closes, it is quiet for a while, or the longest hold is up), while
// direct commands, clock requests and the daemon's commands go on.
// Its write lost with the device, the port's program waits for its reply and
// goes on with what it chose: it is not quiet while it waits.
TEST(LineQueue, APortWhoseWriteWasLostKeepsTheTable) {
  const LineOptions options;
  const std::vector<uint8_t> read_table = request_frame(5, {});
  const std::vector<uint8_t> event_0 =
      x10test::event_frame(0, {0x08, 0x7F, 0x06, 0x00, 0x80, 0x00, 0x60, 0x02});
  Line line(patient());
  line.from(line.a, read_table);
  line.box(concat({reply(0x01), std::vector<uint8_t>(128, 0xFF), {0x00}}));
  line.from(line.a, event_0);
  line.queue.line_down(line.now);
  line.queue.line_up();
  line.from(line.b, read_table);
  line.wait(options.dropped_hold_ms);
  EXPECT_NE(line.boxed.back(), read_table);
  line.wait(options.slot_quiet_ms);
  EXPECT_EQ(line.boxed.back(), read_table);
}

TEST(LineQueue, APortThatReadTheTableWritesBeforeOthersReadIt) {
  const LineOptions options;
  const std::vector<uint8_t> read_table = request_frame(5, {});
  const std::vector<uint8_t> table =
      concat({reply(0x01), std::vector<uint8_t>(128, 0xFF), {0x00}});
  const std::vector<uint8_t> event_0 =
      x10test::event_frame(0, {0x08, 0x7F, 0x06, 0x00, 0x80, 0x00, 0x60, 0x02});
  enum Release { kCloses, kQuiet, kLongest };
  for (Release release : {kCloses, kQuiet, kLongest}) {
    SCOPED_TRACE(release);
    Line line(patient());
    line.from(line.a, read_table);
    line.from(line.b, read_table);
    line.box(table);
    EXPECT_EQ(line.clients[line.a], table);
    ASSERT_EQ(line.boxed.size(), 1u);
    // Between a's read and its write: b's clock and the daemon's command.
    line.from(line.b, kReadClock);
    ASSERT_EQ(line.boxed.size(), 2u);
    line.box(kClockReply);
    ASSERT_TRUE(line.queue.submit(direct_dim(2), 9, "mqtt", line.now, "a1"));
    ASSERT_EQ(line.boxed.size(), 3u);
    line.box(kStatusOk);
    line.box(kReportA1On);
    EXPECT_EQ(line.boxed.size(), 3u);
    line.wait(500);
    line.from(line.a, event_0);
    ASSERT_EQ(line.boxed.size(), 4u);
    EXPECT_EQ(line.boxed[3], event_0);
    line.box(kStatusOk);
    line.wait(35);
    switch (release) {
      case kCloses:
        line.wait(100);
        EXPECT_EQ(line.boxed.size(), 4u);
        line.queue.client_gone(line.a);
        break;
      case kQuiet:
        line.wait(options.slot_quiet_ms - 100);
        EXPECT_EQ(line.boxed.size(), 4u);
        line.wait(100);
        break;
      case kLongest:
        // a goes on writing, and b's read waits until the longest hold.
        while (line.boxed.back() != read_table &&
               line.now < 1000 + options.slot_hold_ms + 5000) {
          line.wait(options.slot_quiet_ms / 2);
          if (line.boxed.back() == read_table) break;
          line.from(line.a, event_0);
          line.box(kStatusOk);
          line.wait(35);
        }
        EXPECT_GE(line.now, 1000 + options.slot_hold_ms);
        EXPECT_LT(line.now,
                  1000 + options.slot_hold_ms + options.slot_quiet_ms);
        break;
    }
    ASSERT_EQ(line.boxed.back(), read_table);
    line.box(table);
    EXPECT_EQ(line.clients[line.b], concat({kClockReply, table}));
  }
}

// A port's request that waited past its program's wait is not sent: the
// program has said it failed, and the box must not do it after all. One
// that can still be answered in time goes.
TEST(LineQueue, ARequestWhoseProgramHasGivenUpIsDroppedNotSent) {
  const LineOptions options;
  const std::vector<uint8_t> event_0 =
      x10test::event_frame(0, {0x08, 0x7F, 0x06, 0x00, 0x80, 0x00, 0x60, 0x02});
  struct Case {
    int held_ms;  // the line busy with a's direct command this long
    bool sent;
  } cases[] = {{1000, true}, {2000, true}, {options.program_wait_ms, false},
               {10000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_ms);
    Line line;
    line.from(line.a, kDirectOn);
    line.box(kStatusOk);
    line.from(line.b, event_0);
    line.wait(c.held_ms);
    line.box(kReportA1On);
    line.wait(50);
    EXPECT_EQ(line.boxed.size(), c.sent ? 2u : 1u);
    EXPECT_EQ(line.logged("b: ") &&
                  line.logged("past its program's wait"),
              !c.sent);
    // Silence for b, whose program has given up; the report goes to it
    // once its program may ask again.
    EXPECT_TRUE(line.clients[line.b].empty());
  }
}

TEST(LineQueue, SilentBoxFreesTheLineForTheNext) {
  Line line(patient());
  ASSERT_TRUE(line.queue.submit(Request{wire::kReadClock, {}}, 7, "heartbeat",
                                line.now));
  line.from(line.a, kReadClock);
  line.now += 500;
  line.box(reply(0x01, {0x1E}));  // a reply cut short
  line.wait(2900);
  EXPECT_EQ(line.boxed.size(), 1u);
  line.wait(200);
  ASSERT_EQ(line.done.size(), 1u);
  EXPECT_EQ(line.done[0].first, 7);
  EXPECT_FALSE(line.done[0].second.complete);
  EXPECT_FALSE(line.done[0].second.device_gone);
  EXPECT_TRUE(line.logged("heartbeat: no reply within 3000 ms: line freed"));
  ASSERT_EQ(line.boxed.size(), 2u);
  // The next reply is read from its own sync, not added to the cut one.
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.a], kClockReply);
  EXPECT_TRUE(line.clients[line.b].empty());
}

TEST(LineQueue, MissingReportFreesTheLineAfterItsTimeout) {
  Line line(patient());
  line.from(line.a, kDirectOn);
  line.box(kStatusOk);
  line.wait(35);
  line.from(line.b, kReadClock);
  line.wait(14000);
  EXPECT_EQ(line.boxed.size(), 1u);
  line.wait(1100);
  EXPECT_EQ(line.boxed.size(), 2u);
  EXPECT_TRUE(line.logged("a: no report within 15000 ms"));
}

TEST(LineQueue, NoiseAndCutRequestsDisturbNoOtherClient) {
  Line line;
  line.from(line.a, {0x41, 0x42, 0xFF, 0xFF, 0x77});
  EXPECT_TRUE(line.logged("a: 5 stray bytes ignored"));
  // a starts an event download and stops after three data bytes.
  line.from(line.a, request_frame(3, {0x08, 0x00, 0x08}));
  line.from(line.b, kReadClock);
  ASSERT_EQ(line.boxed.size(), 1u);
  EXPECT_EQ(line.boxed[0], kReadClock);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.b], kClockReply);
  EXPECT_TRUE(line.clients[line.a].empty());
  EXPECT_EQ(line.queue.next_deadline_ms(), 2000);
  line.wait(1000);
  EXPECT_TRUE(line.logged("a: request cut short, dropped"));
  // a's next request is read whole, not as the rest of the cut one.
  line.from(line.a, kReadClock);
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_EQ(line.boxed[1], kReadClock);
}

TEST(LineQueue, ProgramGoneTakesItsWaitingRequestsAlong) {
  Line line;
  line.from(line.b, kReadClock);
  line.from(line.a, kReadClock);
  line.from(line.a, request_frame(3, {0x08}));
  line.queue.client_gone(line.a);
  EXPECT_TRUE(line.logged("a: request cut short, dropped"));
  EXPECT_TRUE(line.logged("a: read clock dropped: the program has gone"));
  line.box(kClockReply);
  EXPECT_TRUE(line.queue.idle());
  EXPECT_EQ(line.boxed.size(), 1u);
  EXPECT_EQ(line.queue.next_deadline_ms(), -1);
}

TEST(LineQueue, AskerGoneMidExchangeGetsNeitherItsReplyNorItsReport) {
  Line line;
  line.from(line.a, kDirectOn);
  line.queue.client_gone(line.a);  // the next program on a never asked
  line.box(kStatusOk);
  line.box(kReportA1On);
  EXPECT_TRUE(line.clients[line.a].empty());
  EXPECT_EQ(line.clients[line.b],
            kReportA1On);  // the report goes to the others
  EXPECT_EQ(line.reports.size(), 1u);
  EXPECT_TRUE(line.logged("a: reply status 1, dropped: the program has gone"));
  EXPECT_TRUE(line.logged("a: report dropped: the program has gone"));
  // The port's next program gets its own reply.
  line.from(line.a, kReadClock);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.a], kClockReply);
}

TEST(LineQueue, FloodOfNoiseIsLoggedOnceASecondInSums) {
  Line line;
  for (int i = 0; i < 100; ++i) line.from(line.a, {0x41, 0x42});
  ASSERT_EQ(line.logs.size(), 1u);
  EXPECT_EQ(line.logs[0], "a: 2 stray bytes ignored");
  EXPECT_EQ(line.queue.next_deadline_ms(), 2000);
  line.wait(1000);
  ASSERT_EQ(line.logs.size(), 2u);
  EXPECT_EQ(line.logs[1], "a: 198 stray bytes ignored");
  EXPECT_EQ(line.queue.next_deadline_ms(), -1);
}

TEST(LineQueue, EventTableGoesWholeToItsAsker) {
  Line line;
  line.from(line.a, request_frame(5, {}));
  line.from(line.b, kReadClock);
  std::vector<uint8_t> table = reply(0x01);
  std::vector<uint8_t> record = {0x08, 0x7F, 0x06, 0x00,
                                 0xFF, 0xFF, 0x60, 0x02};
  table.insert(table.end(), record.begin(), record.end());
  table.insert(table.end(), 127, 0xFF);
  table.push_back(0xD5);
  line.box(table);
  EXPECT_EQ(line.clients[line.a], table);
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_TRUE(line.logged("a: reply status 1, 1 slots used"));
}

TEST(LineQueue, DeviceGoneFailsWhatWasAskedAndDropsWhatComes) {
  Line line;
  // Half a report when the device goes: shared with no one, then or later.
  line.box(std::vector<uint8_t>(kReportA1On.begin(), kReportA1On.begin() + 9));
  ASSERT_TRUE(line.queue.submit(Request{wire::kReadClock, {}}, 1, "heartbeat",
                                line.now));
  ASSERT_TRUE(line.queue.submit(Request{wire::kSetClock, {0, 0, 1, 1}}, 2,
                                "mqtt", line.now));
  line.queue.line_down(line.now);
  line.wait(LineOptions{}.request_timeout_ms);
  EXPECT_TRUE(line.clients[line.a].empty());
  EXPECT_TRUE(line.clients[line.b].empty());
  ASSERT_EQ(line.done.size(), 2u);
  for (const auto& [tag, outcome] :
       line.done) {  // the one on the line, the one waiting
    EXPECT_FALSE(outcome.complete) << tag;
    EXPECT_TRUE(outcome.device_gone) << tag;
  }
  EXPECT_FALSE(line.queue.submit(Request{wire::kReadClock, {}}, 3, "heartbeat",
                                 line.now));
  line.from(line.a, kReadClock);
  EXPECT_TRUE(
      line.logged("a: read clock dropped: the box's device is not open"));
  EXPECT_EQ(line.boxed.size(), 1u);
  line.queue.line_up();
  line.from(line.a, kReadClock);
  ASSERT_EQ(line.boxed.size(), 2u);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.a], kClockReply);
}

TEST(LineQueue, FloodingClientIsHeldToAFewWaitingRequests) {
  Line line;
  for (int i = 0; i < 10; ++i) line.from(line.a, kReadClock);
  EXPECT_TRUE(line.logged("dropped: 4 requests already waiting"));
  line.wait(1000);  // the other four in one line
  EXPECT_TRUE(line.logged("4 more requests of programs dropped"));
  line.from(line.b, kReadClock);
  for (int i = 0; i < 10 && line.clients[line.b].empty(); ++i)
    line.box(kClockReply);
  // One on the line, four waiting for a, then b's.
  EXPECT_EQ(line.boxed.size(), 6u);
  EXPECT_EQ(line.clients[line.b], kClockReply);
}

TEST(LineQueue, CommandsForOneUnitCoalesceToTheLatest) {
  Line line;
  for (int level = 1; level <= 5; ++level)
    ASSERT_TRUE(
        line.queue.submit(direct_dim(level), level, "mqtt", line.now, "a1"));
  ASSERT_EQ(line.boxed.size(),
            1u);  // level 1 on the line, 5 has taken 2's place
  EXPECT_TRUE(line.logged("superseded by"));
  line.box(kStatusOk);
  line.box(kReportA1On);
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_EQ(line.boxed[1], request_frame(1, direct_dim(5).data));
  line.box(kStatusOk);
  line.box(kReportA1On);
  EXPECT_EQ(line.boxed.size(), 2u);
  // The outcomes of 1 and 5 come; those of the superseded never do.
  ASSERT_EQ(line.done.size(), 2u);
  EXPECT_EQ(line.done[0].first, 1);
  EXPECT_EQ(line.done[1].first, 5);
  // One line a second: the two left out are counted once it has passed.
  line.wait(1000);
  EXPECT_TRUE(line.logged("2 more commands superseded"));
}

TEST(LineQueue, PortsAndTheDaemonTakeTurns) {
  Line line;
  for (int level = 1; level <= 3; ++level)
    ASSERT_TRUE(
        line.queue.submit(direct_dim(level), level, "mqtt", line.now,
                          std::string("a").append(std::to_string(level))));
  line.from(line.a, kReadClock);
  line.from(line.b, kReadClock);
  line.box(kStatusOk);
  line.box(kReportA1On);
  // Behind one of the daemon's exchanges: a's, then the daemon's again, b's.
  ASSERT_EQ(line.boxed.size(), 2u);
  EXPECT_EQ(line.boxed[1], kReadClock);
  line.box(kClockReply);
  EXPECT_EQ(line.clients[line.a], kClockReply);
  ASSERT_EQ(line.boxed.size(), 3u);
  EXPECT_EQ(line.boxed[2], request_frame(1, direct_dim(2).data));
  line.box(kStatusOk);
  line.box(kReportA1On);
  ASSERT_EQ(line.boxed.size(), 4u);
  EXPECT_EQ(line.boxed[3], kReadClock);
}

TEST(LineQueue, TheDaemonsOwnAreHeldToTheirBoundAndDropsAreLoggedOnceASecond) {
  Line line;
  const size_t bound = LineOptions{}.max_waiting_own;
  // One goes to the line, bound wait, and the rest are dropped.
  for (size_t i = 0; i <= bound; ++i)
    ASSERT_TRUE(line.queue.submit(direct_dim(1), 1, "mqtt", line.now,
                                  std::to_string(i)))
        << i;
  for (size_t i = 0; i < 5; ++i)
    EXPECT_FALSE(line.queue.submit(direct_dim(1), 1, "mqtt", line.now,
                                   std::string("x").append(std::to_string(i))));
  // A waiting unit still takes a newer command.
  EXPECT_TRUE(line.queue.submit(direct_dim(2), 1, "mqtt", line.now, "1"));
  // Others' own requests have their own bound.
  EXPECT_TRUE(line.queue.submit(Request{wire::kReadClock, {}}, 9, "heartbeat",
                                line.now));
  size_t drops = 0;
  for (const std::string& l : line.logs)
    drops += l.find("dropped: too many commands waiting") != std::string::npos;
  EXPECT_EQ(drops, 1u);
  line.wait(1000);
  EXPECT_TRUE(line.logged("4 more commands dropped"));
}

// What a program that pipelines sends: the preamble once its reply reads as
// accepted, the code and data only after its look behind the reply.
TEST(LineQueue, PreambleSentAheadGoesToTheBoxAtOnceWhenTheLineIsFree) {
  const std::vector<uint8_t> preamble(wire::kPreambleLength, 0xFF);
  const std::vector<uint8_t> base_j = request_frame(0, {0xF0});
  const std::vector<uint8_t> code_j(base_j.begin() + wire::kPreambleLength,
                                    base_j.end());
  struct Case {
    const char* what;
    int code_after_ms;  // from the preamble
    bool line_busy;     // b's request is out when the preamble comes
    std::vector<std::vector<uint8_t>> boxed;  // up to a's request
  };
  // clang-format off
  const Case cases[] = {
      {"code in time", 40, false, {preamble, code_j}},
      {"code past the preamble's line time", 301, false, {preamble, base_j}},
      {"line busy", 40, true, {kReadClock, base_j}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    if (c.line_busy) line.from(line.b, kReadClock);
    line.from(line.a,
              std::vector<uint8_t>(preamble.begin(), preamble.begin() + 2));
    line.from(line.a,
              std::vector<uint8_t>(preamble.begin() + 2, preamble.end()));
    line.wait(c.code_after_ms);
    line.from(line.a, code_j);
    if (c.line_busy) line.box(kClockReply);
    EXPECT_EQ(line.boxed, c.boxed);
    line.box(kStatusOk);
    line.wait(35);
    EXPECT_EQ(line.clients[line.a], kStatusOk);
    EXPECT_EQ(line.clients[line.b],
              c.line_busy ? kClockReply : std::vector<uint8_t>{});
    EXPECT_TRUE(line.queue.idle());
  }
}

// A preamble sent ahead is its port's: nothing else starts on the line
// until its code follows or its time is up, and a request that finds it
// stale, or someone else's, sends a preamble of its own.
TEST(LineQueue, PreambleSentAheadHoldsTheLineForItsPort) {
  const std::vector<uint8_t> preamble(wire::kPreambleLength, 0xFF);
  const std::vector<uint8_t> base_j = request_frame(0, {0xF0});
  const std::vector<uint8_t> code_j(base_j.begin() + wire::kPreambleLength,
                                    base_j.end());
  const Request direct = direct_dim(3);
  const std::vector<uint8_t> direct_frame = request_frame(1, direct.data);
  struct Case {
    const char* what;
    int code_after_ms;  // a's code, from its preamble; -1 never
    std::vector<std::vector<uint8_t>> boxed;
  };
  // clang-format off
  const Case cases[] = {
      {"a's code in time goes first", 250, {preamble, code_j, direct_frame}},
      {"the window ends first", 320, {preamble, direct_frame, base_j}},
      {"no code at all", -1, {preamble, direct_frame}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    line.from(line.a, preamble);
    line.wait(20);
    ASSERT_TRUE(line.queue.submit(direct, 9, "mqtt", line.now, "a1"));
    EXPECT_FALSE(line.queue.idle());  // no heartbeat starts either
    EXPECT_EQ(line.boxed.size(), 1u);
    int64_t window_end = line.now - 20 + 300;
    if (c.code_after_ms >= 0 && c.code_after_ms < 300) {
      line.wait(c.code_after_ms - 20);
      line.from(line.a, code_j);
      line.box(kStatusOk);
      line.wait(35);
    } else {
      ASSERT_LE(line.queue.next_deadline_ms(), window_end + 1);
      line.wait(int(window_end + 1 - line.now));
      if (c.code_after_ms >= 0) {
        line.wait(c.code_after_ms - 301);
        line.from(line.a, code_j);
      }
      line.box(kStatusOk);
      line.box(kReportA1On);
    }
    line.box(kStatusOk);
    line.box(kReportA1On);
    EXPECT_EQ(line.boxed, c.boxed);
  }

  // The daemon's own right behind a's exchange, whose preamble went ahead:
  // with a preamble of its own, however soon.
  Line line;
  line.from(line.a, preamble);
  line.wait(40);
  line.from(line.a, code_j);
  ASSERT_TRUE(line.queue.submit(direct, 9, "mqtt", line.now, "a1"));
  line.box(kStatusOk);
  line.wait(35);
  EXPECT_EQ(line.boxed, (std::vector<std::vector<uint8_t>>{preamble, code_j,
                                                           direct_frame}));
}

// The status of a request that a report came before, or whose report's
// sync was under way as it went out, is the reply's own; the report goes
// to everyone as a report.
TEST(LineQueue, ReportBeforeAStatusIsNotTheStatus) {
  const std::vector<uint8_t> event_21 = x10test::event_frame(
      21, {0x08, 0x7F, 0x06, 0x00, 0x80, 0x00, 0x60, 0x02});
  const std::vector<uint8_t>& report = x10test::kWaitReport;
  struct Case {
    const char* what;
    size_t report_before;  // of its bytes, before the request goes out
  };
  const Case cases[] = {{"report after the request", 0},
                        {"its sync under way", 3},
                        {"its sync and first byte", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    line.box(std::vector<uint8_t>(report.begin(),
                                  report.begin() + long(c.report_before)));
    line.from(line.a, event_21);
    line.box(concat({std::vector<uint8_t>(
                         report.begin() + long(c.report_before), report.end()),
                     reply(0x00)}));
    line.wait(35);
    EXPECT_EQ(line.clients[line.a], reply(0x00));
    EXPECT_EQ(line.clients[line.b], report);
    ASSERT_EQ(line.exchanges.size(), 1u);
    EXPECT_EQ(line.exchanges[0], (std::vector<int>{line.a, 3, 0}));
    EXPECT_EQ(line.reports.size(), 1u);
    line.wait(1000);
    EXPECT_EQ(line.clients[line.a], concat({reply(0x00), report}));
  }
}

}  // namespace
}  // namespace cp290d
