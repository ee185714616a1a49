#include "sim/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cp290sim {
namespace {

using Bytes = std::vector<uint8_t>;

// One bit per weekday from Monday up to 64 for Sunday. An event may combine them, but a clock
// setting must carry exactly one.
constexpr uint8_t kMon = 1, kTue = 2, kWed = 4;

Bytes request(uint8_t code, Bytes data, int preamble = 16) {
  Bytes out(size_t(preamble), 0xFF);
  out.push_back(code);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The sum covers the data but not the request code: 75 E0 01 00 adds up to 0x156, so 0x56 is
// appended.
Bytes with_sum(Bytes data) {
  data.push_back(sum_bytes(data.data(), int(data.size())));
  return data;
}

Bytes sync_and(Bytes tail) {
  tail.insert(tail.begin(), 6, 0xFF);
  return tail;
}

// The J 4,10 on 17:30 normal every day record, with its slot address.
Bytes event_request(int slot, Bytes record) {
  // The slot number is sent times eight over two bytes, low byte first. Slot 127 gives 1016 =
  // 0x3F8, hence 0xF8 and 0x03; the low three bits stay zero.
  Bytes data = {uint8_t((slot * 8) & 0xF8), uint8_t(slot / 32)};
  data.insert(data.end(), record.begin(), record.end());
  // Only the eight record bytes are summed, so the same record has the same checksum in every
  // slot.
  data.push_back(sum_bytes(record.data(), int(record.size())));
  return request(kDownloadTimerEvent, data);
}
// Units 1-8 come before units 9-16 here, with 0x80 for the lowest unit of each byte: 0x10 is unit
// 4 and 0x40 is unit 10. Direct commands and reports put the 9-16 byte first.
const Bytes kJ17 = {0x08, 0x7F, 0x11, 0x1E, 0x10, 0x40, 0xF0, 0x02};

// An engine on a stepped clock, set to Tuesday 07:45:30 at time 0.
struct Box {
  // The log callback holds this Box's address, so a Box must stay where it was built and not be
  // copied or moved.
  explicit Box(EngineOptions options = {}) : engine(std::move(options)) {
    engine.set_log([this](const std::string& line) { log += line + "\n"; });
    engine.set_clock(0, {kTue, 7, 45, 30});
  }
  // All bytes arrive at the same instant and the clock stands still; nothing is collected until
  // run().
  void send(const Bytes& bytes) {
    for (uint8_t b : bytes) engine.receive(b, now);
  }
  // Everything due up to now + ms, running the clock on the way.
  Bytes run(int64_t ms) {
    Bytes out;
    int64_t end = now + ms;
    for (;;) {
      // Timers go first, so that output they queue for this same moment is picked up by the loop
      // below.
      engine.advance(now);
      for (int b; (b = engine.take_output(now)) >= 0;)
        out.push_back(uint8_t(b));
      int64_t next = engine.next_output_ms();
      int64_t timer = engine.next_timer_ms();
      // Jumps to whichever comes first, output or timer. Either can be -1 for none, so a plain
      // minimum would pick the wrong one.
      if (timer >= 0 && (next < 0 || timer < next)) next = timer;
      if (next < 0 || next > end) break;
      // Moves at least one millisecond, so the loop cannot stand still when the reported time is
      // not later than now.
      now = std::max(now + 1, next);
    }
    // Lands exactly on the end of the span even when nothing was due there, so the next send() is
    // stamped with that time.
    now = end;
    engine.advance(now);
    for (int b; (b = engine.take_output(now)) >= 0;) out.push_back(uint8_t(b));
    return out;
  }
  Engine engine;
  int64_t now = 0;
  std::string log;
};

// The steps depend on each other: the clock reading must show the J base house and the 17:30 set
// before it, and run(0) lets no time pass between them.
TEST(EngineReplies, EachRequestByteForByte) {
  Box box;
  box.send(request(kSetBaseHouseCode, {0xF0}));  // base house J
  EXPECT_EQ(box.run(0), sync_and({1}));

  box.send(request(kSetClock, with_sum({30, 17, kWed})));
  EXPECT_EQ(box.run(0), sync_and({1}));

  // The event of the protocol's own example: checksum 0xF8.
  Bytes ev = event_request(5, kJ17);
  EXPECT_EQ(ev.back(), 0xF8);
  box.send(ev);
  EXPECT_EQ(box.run(0), sync_and({1}));

  box.send(request(kReadClock, {}));
  EXPECT_EQ(box.run(0),
            sync_and({1, 30, 17, kWed, 0xF0, uint8_t(30 + 17 + kWed + 0xF0)}));

  box.send(request(kUploadEventTable, {}));
  Bytes expected = sync_and({1});
  // A free slot is uploaded as a single 0xFF and a used one as its eight record bytes.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slot == 5)
      expected.insert(expected.end(), kJ17.begin(), kJ17.end());
    else
      expected.push_back(0xFF);
  }
  // The table's checksum skips the free-slot bytes. It stays 0xF8 here; adding the 127 bytes of
  // 0xFF would make it 0x79.
  expected.push_back(sum_bytes(kJ17.data(), 8));
  EXPECT_EQ(box.run(0), expected);
  EXPECT_NE(
      box.log.find("request 3: slot 5 normal days=every day hour=17:30 house J "
                   "units 4,10 on level 0 -> status 1"),
      std::string::npos)
      << box.log;
}

TEST(EngineReplies, SlotAddresses) {
  struct Case {
    int slot;
    uint8_t low, high;
  } cases[] = {{0, 0x00, 0x00},
               {1, 0x08, 0x00},
               {31, 0xF8, 0x00},
               {32, 0x00, 0x01},
               {127, 0xF8, 0x03}};
  // Each address gets a fresh box, so a used slot can only come from that address.
  for (const Case& c : cases) {
    Box box;
    Bytes data = {c.low, c.high};
    data.insert(data.end(), kJ17.begin(), kJ17.end());
    data.push_back(0xF8);
    box.send(request(kDownloadTimerEvent, data));
    EXPECT_EQ(box.run(0), sync_and({1}));
    EXPECT_TRUE(box.engine.memory().used(c.slot)) << c.slot;
  }
  Box box;  // low bits set in the address: not a slot
  Bytes data = {0x09, 0x00};
  data.insert(data.end(), kJ17.begin(), kJ17.end());
  data.push_back(0xF8);
  box.send(request(kDownloadTimerEvent, data));
  EXPECT_EQ(box.run(0), sync_and({kStatusRejected}));
}

TEST(EngineReplies, BadChecksumsAreRejectedAndChangeNothing) {
  Bytes bad_event = event_request(3, kJ17);
  ++bad_event.back();
  Bytes bad_direct = with_sum({0x02, 0x60, 0x00, 0x80});
  ++bad_direct.back();
  Bytes bad_clock = with_sum({30, 17, kWed});
  --bad_clock.back();
  // The first three have a wrong sum. The others pass any sum check and must be refused for their
  // values.
  const Bytes cases[] = {
      bad_event,
      request(kDirectCommand, bad_direct),
      request(kSetClock, bad_clock),
      request(kSetClock, with_sum({60, 17, kWed})),  // minute 60
      request(kSetClock, with_sum({30, 17, 3})),     // two day bits
      request(kSetBaseHouseCode, {0x61})};           // not a house byte
  for (const Bytes& c : cases) {
    Box box;
    // Clears the changed flag, which setting the clock in the Box constructor may have raised.
    box.engine.take_changed();
    box.send(c);
    // Two seconds outlast the 300 ms report delay, so a report for a refused command would show up
    // here.
    EXPECT_EQ(box.run(2000), sync_and({kStatusRejected}))
        << box.log;  // no report
    EXPECT_FALSE(box.engine.take_changed()) << box.log;
    EXPECT_TRUE(box.engine.units().empty());
    ClockTime t = box.engine.clock(box.now);
    EXPECT_EQ(t.day_bit, kTue);
    EXPECT_EQ(t.hours, 7);
  }
}

TEST(EngineDirect, AckAtOnceThenReportAfterThePowerLine) {
  Box box;
  // B16 dim 7: function byte 0x75, house B 0xE0, units 9-16 0x01, 1-8 0x00.
  box.send(request(kDirectCommand, with_sum({0x75, 0xE0, 0x01, 0x00})));
  // The report is due 300 ms after the ack, so 299 ms yields the ack alone and one more
  // millisecond the report. Its first byte after the status, 0xE5, joins house nibble E to
  // function nibble 5; the dim level 7 is not reported. The checksum 0xE6 leaves out the status
  // byte.
  EXPECT_EQ(box.run(299), sync_and({1}));
  EXPECT_EQ(box.run(1), sync_and({1, 0xE5, 0x01, 0x00, 0x00, 0xE6}));
  const UnitState& b16 = box.engine.units().at(1 * 16 + 15);
  EXPECT_TRUE(b16.on);
  EXPECT_EQ(b16.level, 7);
  EXPECT_NE(box.log.find("power line: house B units 16 dim level 7"),
            std::string::npos);
  EXPECT_NE(box.log.find("report sent: house B units 16 dim"),
            std::string::npos)
      << box.log;
  EXPECT_NE(box.log.find("received #1: 16 x FF, 01 75 E0 01 00 56"),
            std::string::npos);

  // House I unit 1 on reports 0x72 with units 0x00 0x80.
  box.send(request(kDirectCommand, with_sum({0x02, 0x70, 0x00, 0x80})));
  Bytes expected = sync_and({1});
  Bytes report = sync_and({1, 0x72, 0x00, 0x80, 0x00, 0xF2});
  expected.insert(expected.end(), report.begin(), report.end());
  EXPECT_EQ(box.run(1000), expected);
}

TEST(EngineReader, PreambleLengthNoiseAndCutRequests) {
  Box box;
  box.send(request(kReadClock, {}, 2));  // two 0xFF are enough
  // Twelve bytes: six of sync, the status, minutes, hours, day, base house and checksum.
  EXPECT_EQ(box.run(0).size(), 12u);
  box.send(request(kReadClock, {}, 40));
  EXPECT_EQ(box.run(0).size(), 12u);
  box.send({0x00, 0x12, 0xFF, 0x04});  // one 0xFF is noise, not a preamble
  EXPECT_TRUE(box.run(0).empty());

  // A request cut short is dropped after a second of silence; the next one
  // is read normally.
  box.send({0xFF, 0xFF, 0xFF, 0x03, 0x08, 0x00, 0x08});
  EXPECT_TRUE(box.run(1500).empty());
  EXPECT_NE(box.log.find("cut short after 3 of 11"), std::string::npos)
      << box.log;
  box.send(request(kSetBaseHouseCode, {0x60}));
  EXPECT_EQ(box.run(0), sync_and({1}));
  // Counts the two clock readings and the base house request, but neither the noise nor the cut
  // request.
  EXPECT_EQ(box.engine.requests_seen(), 3);
}

TEST(EngineReader, ArbitraryBytesThenSilenceThenARequest) {
  Box box;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same bytes on every run. The upper
    // bits are used because the low bits of such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    box.engine.receive(uint8_t(x >> 16), box.now);
    // One millisecond per 64 bytes keeps the gaps far below the request timeout, so the noise runs
    // on as one stream while output is drained.
    if (i % 64 == 0) box.run(1);
  }
  box.run(2000);  // whatever the noise began is dropped by now
  box.send(request(kSetBaseHouseCode, {0xA0}));
  EXPECT_EQ(box.run(0), sync_and({1}));
  EXPECT_EQ(box.engine.memory().base_house, 0xA0);
}

TEST(EngineClock, RunsAtItsSpeedAndWrapsTheWeek) {
  EngineOptions fast;
  fast.speed = 60;  // a minute a second
  Box box(fast);
  box.engine.set_clock(0, {64, 23, 59, 0});  // Sunday 23:59
  // At speed 60, 1000 ms is one box minute, which carries Sunday 23:59 over to Monday 00:00.
  box.run(1000);
  ClockTime t = box.engine.clock(box.now);
  EXPECT_EQ(t.day_bit, kMon);
  EXPECT_EQ(t.hours, 0);
  EXPECT_EQ(t.minutes, 0);
  box.send(request(kReadClock, {}));
  EXPECT_EQ(box.run(0), sync_and({1, 0, 0, kMon, 0x60, 0x61}));
}

// Timer events, each in a fresh box on Tuesday 07:45:30 (speed 1, stepped).
TEST(EngineTimers, NormalFiresOnItsDaysAndRepeats) {
  Box box;
  // House A unit 1 on at 07:46 on Tuesday and Wednesday.
  box.send(
      event_request(0, {kNormal, kTue | kWed, 7, 46, 0x80, 0x00, 0x60, 0x02}));
  box.run(0);
  Bytes report = sync_and({1, 0x62, 0x00, 0x80, 0x00, 0xE2});
  // From 07:45:30, 29 seconds stop at 07:45:59; the next second reaches the minute. Later spans
  // are cut the same way, a second short and then onto it.
  EXPECT_TRUE(box.run(29000).empty());
  EXPECT_EQ(box.run(1000), report);                           // 07:46 Tuesday
  EXPECT_EQ(box.run(24 * 3600 * 1000), report);               // 07:46 Wednesday
  EXPECT_TRUE(box.run(6 * 24 * 3600 * 1000 - 1000).empty());  // not Thu..Mon
  EXPECT_EQ(box.run(1000), report);                           // next Tuesday
  EXPECT_TRUE(box.engine.memory().used(0));
}

TEST(EngineTimers, TodayFiresOnceThenFreesItsSlot) {
  Box box;
  box.send(event_request(0, {kToday, 0, 7, 50, 0x80, 0x00, 0x60, 0x02}));
  box.send(event_request(
      1, {kToday, 0x7F, 7, 40, 0x80, 0x00, 0x60, 0x03}));  // passed
  box.run(0);
  // A whole day passes 07:50 today, midnight and 07:40 tomorrow, yet only slot 0 reports. The days
  // byte differs between the two events and has no effect on either.
  Bytes fired = box.run(24 * 3600 * 1000);
  EXPECT_EQ(fired, sync_and({1, 0x62, 0x00, 0x80, 0x00, 0xE2}));
  EXPECT_FALSE(box.engine.memory().used(0));
  EXPECT_FALSE(box.engine.memory().used(1));  // expired at midnight, unfired
  EXPECT_NE(box.log.find("expired unfired"), std::string::npos);
  EXPECT_TRUE(box.run(7 * 24 * 3600 * 1000).empty());
}

TEST(EngineTimers, TomorrowWaitsForTheNextDay) {
  Box box;
  box.send(event_request(0, {kTomorrow, 0, 7, 50, 0x80, 0x00, 0x60, 0x02}));
  box.run(0);
  // Runs to 08:45:30 on Tuesday, past the event's time on the day it was stored.
  EXPECT_TRUE(box.run(3600 * 1000).empty());  // not today at 07:50
  EXPECT_EQ(box.run(24 * 3600 * 1000).size(), 12u);
  EXPECT_EQ(box.engine.clock(box.now).day_bit, kWed);
  EXPECT_FALSE(box.engine.memory().used(0));
}

TEST(EngineTimers, SecurityFiresOnceInItsHourAtASeededMinute) {
  EngineOptions options;
  options.seed = 7;
  Box box(options);
  box.send(event_request(2, {kSecurity, kWed, 9, 0, 0x80, 0x00, 0x60, 0x02}));
  box.run(0);
  box.run(24 * 3600 * 1000 - 45 * 60 * 1000 - 30 * 1000);  // Wednesday 07:00:00
  std::vector<int64_t> when;
  // Steps of a minute from 07:00:00 end on whole minutes, so the time noted is the firing minute
  // itself. Six hours show that nothing fires outside hour 9.
  for (int m = 0; m < 6 * 60; ++m)
    if (!box.run(60 * 1000).empty()) when.push_back(box.now);
  ASSERT_EQ(when.size(), 1u);
  ClockTime t = box.engine.clock(when[0]);
  EXPECT_EQ(t.hours, 9);
  // The box's days are counted from its start: Wednesday is day 2.
  EXPECT_EQ(t.minutes, box.engine.security_minute(2, 2));
  // This engine holds no event and has run no clock, so the minute follows from seed, slot and day
  // number alone.
  Engine other(options);
  EXPECT_EQ(other.security_minute(2, 2), t.minutes);  // repeatable
}

// Faults, on a direct command (ack and report) or a clock reading.
TEST(EngineFaults, EachKindShapesTheAnswer) {
  const Bytes direct =
      request(kDirectCommand, with_sum({0x02, 0x60, 0x00, 0x80}));
  const Bytes ack = sync_and({1});
  const Bytes report = sync_and({1, 0x62, 0x00, 0x80, 0x00, 0xE2});
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* fault;
    Bytes sent;
    int64_t quiet_ms;  // nothing comes before this
    Bytes expected;
    // clang-format off
  } cases[] = {
      {"no-reply", direct, 2000, {}},
      {"delay=1500", direct, 1500, concat(ack, report)},
      {"status=0", direct, 0, concat(sync_and({0}), report)},
      {"checksum", direct, 0, concat(ack, sync_and({1, 0x62, 0x00, 0x80, 0x00, 0xE3}))},
      {"checksum", request(kReadClock, {}), 0, sync_and({1, 45, 7, kTue, 0x60, 0x97})},
      {"checksum", request(kSetBaseHouseCode, {0x60}), 0, ack},
      {"cut=9", direct, 0, concat(ack, {0xFF, 0xFF})},
      {"cut=6", request(kReadClock, {}), 0, Bytes(6, 0xFF)},
      {"report-mid", direct, 0, concat(concat(report, ack), report)},
      {"report-only", request(kReadClock, {}), 0, report},
      {"report-only", direct, 0, report},
      {"report-first=1500", request(kReadClock, {}), 0,
       concat(report, sync_and({1, 45, 7, kTue, 0x60, 0x96}))},
      {"report-after=200", request(kReadClock, {}), 0, concat(sync_and({1, 45, 7, kTue, 0x60, 0x96}), report)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    EngineOptions options;
    Fault f;
    std::string error;
    ASSERT_TRUE(parse_fault(c.fault, f, error)) << error;
    options.faults.push_back(f);
    Box box(options);
    box.send(c.sent);
    if (c.quiet_ms) {
      EXPECT_TRUE(box.run(c.quiet_ms - 1).empty());
    }
    EXPECT_EQ(box.run(3000), c.expected);
    EXPECT_NE(box.log.find(c.fault), std::string::npos) << box.log;
  }
  // no-reply also means the command never reached the power line.
  EngineOptions lost;
  lost.faults.push_back({Fault::kNoReply, 0, 0});
  Box box(lost);
  box.send(direct);
  box.run(2000);
  EXPECT_TRUE(box.engine.units().empty());
}

TEST(EngineFaults, ReportFirstSendsTheAnswerLater) {
  EngineOptions options;
  options.faults.push_back({Fault::kReportFirst, 1500, 0});
  Box box(options);
  box.send(request(kReadClock, {}));
  EXPECT_EQ(box.run(1499), sync_and({1, 0x62, 0x00, 0x80, 0x00, 0xE2}));
  EXPECT_EQ(box.run(2), sync_and({1, 45, 7, kTue, 0x60, 0x96}));
}

TEST(EngineFaults, NoiseBeforeTheSyncAndOnlyTheNthRequest) {
  EngineOptions options;
  options.faults.push_back({Fault::kNoise, 20, 2});
  Box box(options);
  box.send(request(kSetBaseHouseCode, {0x60}));
  EXPECT_EQ(box.run(0), sync_and({1}));  // request 1 untouched
  box.send(request(kSetBaseHouseCode, {0x60}));
  Bytes out = box.run(0);
  // 20 noise bytes, six of sync and the status. Noise may hold no 0xFF, or the start of the sync
  // would be unclear.
  ASSERT_EQ(out.size(), 27u);
  for (int i = 0; i < 20; ++i) EXPECT_NE(out[size_t(i)], 0xFF);
  EXPECT_EQ(Bytes(out.begin() + 20, out.end()), sync_and({1}));
}

TEST(EnginePacing, SixHundredBaudBothWays) {
  EngineOptions options;
  options.pace = true;
  options.report_delay_ms = 0;
  Box box(options);
  // 17 bytes in arrive over 17 byte times, the first one's included, also
  // after an idle line; the 12-byte reply takes 12 more.
  for (int64_t start : {0, 2000}) {
    SCOPED_TRACE(start);
    box.run(start - box.now);
    box.send(request(kReadClock, {}));
    EXPECT_TRUE(box.run(17 * 1000 / 60 - 1).empty());
    Bytes early = box.run(start + 470 - box.now);
    EXPECT_EQ(early.size(), 11u);  // 283 + 11 * 16.7 = 466 ms
    EXPECT_EQ(box.run(20).size(), 1u);
  }
}

// A box that answers at once (reply delay 0): every byte of every request
// and of every answer still takes its byte time, with no byte free at the
// start of a request, of an answer or of a report behind it, after a busy
// line and after an idle one. Byte k of an exchange of n bytes in is out
// (n + k) byte times after the request was written at once.
TEST(EnginePacing, NoFreeByteInAnyExchange) {
  struct Case {
    const char* what;
    Bytes request;
    std::size_t answer_bytes;
  } cases[] = {
      {"base house code", request(kSetBaseHouseCode, {0xF0}), 7},
      {"direct command, ack and report",
       request(kDirectCommand, with_sum({0x02, 0x60, 0x80, 0x00})), 19},
      {"set clock", request(kSetClock, with_sum({30, 17, kWed})), 7},
      {"timer event", event_request(5, kJ17), 7},
      {"read clock", request(kReadClock, {}), 12},
      {"event table of an empty box", request(kUploadEventTable, {}), 136},
  };
  constexpr double kByteMs = 1000.0 / kBytesPerSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOptions options;
    options.pace = true;
    options.reply_delay_ms = 0;
    options.report_delay_ms = 0;
    Box box(options);
    // At once, again right behind the answer, and after an idle line.
    for (int64_t idle : {0, 0, 3000}) {
      box.run(idle);
      const int64_t start = box.now;
      box.send(c.request);
      std::vector<int64_t> times;
      const int64_t end =
          start + int64_t((c.request.size() + c.answer_bytes + 2) * kByteMs);
      while (box.now < end) {
        for (std::size_t i = box.run(1).size(); i > 0; --i)
          times.push_back(box.now);
      }
      ASSERT_EQ(times.size(), c.answer_bytes) << "idle " << idle;
      for (std::size_t k = 1; k <= times.size(); ++k) {
        const double due = double(c.request.size() + k) * kByteMs;
        EXPECT_NEAR(double(times[k - 1] - start), due, 1.5)
            << "byte " << k << " of the answer, idle " << idle;
      }
    }
  }
}

TEST(FaultText, ParsesEveryFormAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    Fault::Kind kind;
    int value, request;
  } cases[] = {
      {"no-reply", true, Fault::kNoReply, 0, 0},
      {"delay=2500@3", true, Fault::kDelay, 2500, 3},
      {"status=0xFF", true, Fault::kStatus, 255, 0},
      {"checksum@1", true, Fault::kBadChecksum, 0, 1},
      {"cut=7", true, Fault::kCut, 7, 0},
      {"noise=30", true, Fault::kNoise, 30, 0},
      {"report-mid@2", true, Fault::kReportMid, 0, 2},
      {"report-only@4", true, Fault::kReportOnly, 0, 4},
      {"report-first=1500@2", true, Fault::kReportFirst, 1500, 2},
      {"report-first", false, {}, 0, 0},
      {"status=256", false, {}, 0, 0},
      {"delay", false, {}, 0, 0},
      {"cut=-1", false, {}, 0, 0},
      {"checksum=1", false, {}, 0, 0},
      {"no-reply@0", false, {}, 0, 0},
      {"no-reply@x", false, {}, 0, 0},
      {"garble", false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Fault f;
    std::string error;
    EXPECT_EQ(parse_fault(c.text, f, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    } else {
      EXPECT_EQ(f.kind, c.kind) << c.text;
      EXPECT_EQ(f.value, c.value) << c.text;
      EXPECT_EQ(f.request, c.request) << c.text;
      Fault again;
      EXPECT_TRUE(parse_fault(fault_text(f), again, error)) << fault_text(f);
    }
  }
}

}  // namespace
}  // namespace cp290sim
