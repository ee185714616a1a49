#include "daemon/box_upkeep.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <tuple>
#include <vector>

namespace cp290d {
namespace {

// wday 0 is Sunday.
struct tm host_at(int wday, int hour, int minute, int second = 0) {
  struct tm t {};
  std::tie(t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec) =
      std::tie(wday, hour, minute, second);
  return t;
}

// Local Tuesday 23 June 2026 00:25:00 plus ms, as milliseconds since the epoch.
int64_t tuesday_0025(int64_t ms) {
  struct tm local = host_at(2, 0, 25);
  local.tm_mday = 23, local.tm_mon = 5, local.tm_year = 126,
  local.tm_isdst = -1;
  return int64_t(mktime(&local)) * 1000 + ms;
}

TEST(BoxUpkeep, ClockDriftToTheMinuteWithinHalfAWeek) {
  struct Case {
    int minutes, hours, day_bit;  // the box: day bit 1 Monday .. 64 Sunday
    struct tm host;
    int drift;
    // clang-format off
  } cases[] = {
      {30, 17, 2, host_at(2, 17, 30, 59), 0},      // Tuesday, same minute
      {32, 17, 2, host_at(2, 17, 30), 120},        // box ahead
      {59, 23, 64, host_at(1, 0, 1), -120},        // box Sunday 23:59, host Monday 00:01
      {1, 0, 1, host_at(0, 23, 59), 120},          // box Monday 00:01, host Sunday 23:59
      {0, 12, 8, host_at(1, 12, 0), 3 * 86400},    // Thursday against Monday
      {0, 12, 16, host_at(1, 12, 0), -3 * 86400},  // Friday against Monday: the shorter way
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(clock_drift_seconds(c.minutes, c.hours, c.day_bit, c.host),
              c.drift)
        << c.hours << ":" << c.minutes << " day " << c.day_bit;
}

TEST(BoxUpkeep, SetClockRequestFromTheHostsTime) {
  // Tuesday 17:30: minutes, hours, day bit 2, checksum.
  Request r = set_clock_request(host_at(2, 17, 30, 45));
  EXPECT_EQ(r.code, wire::kSetClock);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x1E, 0x11, 0x02, 0x31}));
  EXPECT_EQ(set_clock_request(host_at(0, 0, 0)).data,
            (std::vector<uint8_t>{0, 0, 64, 64}));
}

TEST(BoxUpkeep, SetClockWaitsForTheNextSecondZero) {
  struct Case {
    int64_t after_ms;
    int64_t wait_ms;
    // clang-format off
  } cases[] = {
      {56250, 3750},  // pressed at 00:25:56.250
      {59999, 1},
      {1000, 59000},
      {0, 0},         // in second 0: at once
      {400, 0},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(ms_to_second_zero(tuesday_0025(c.after_ms)), c.wait_ms)
        << c.after_ms;
}

// A read clock's reply: status 1, minutes, hours, day bit, base house code,
// checksum of the four before it.
Outcome clock_reply(int minutes, int hours, int day_bit, int64_t sent_ms) {
  Outcome o;
  o.complete = true;
  o.reply = {1, uint8_t(minutes), uint8_t(hours), uint8_t(day_bit), 0xF0};
  o.reply.push_back(uint8_t(o.reply[1] + o.reply[2] + o.reply[3] + o.reply[4]));
  o.sent_ms = sent_ms;
  return o;
}

// The upkeep (options: heartbeat period, failures in a row, table read) and
// what it hands out; the host's clock reads 00:25:00 when now is 1000, or
// wall_at_1000.
struct Upkeep {
  std::vector<std::string> logs;
  std::vector<bool> online;
  std::vector<int> drifts;
  BoxUpkeep upkeep;
  int64_t now = 1000;
  int64_t start_wall;

  explicit Upkeep(UpkeepOptions options = {60, 2, true},
                  int64_t wall_at_1000 = tuesday_0025(0))
      : upkeep(options,
               UpkeepSinks{[this](const std::string& l) { logs.push_back(l); },
                           [this](bool up) { online.push_back(up); },
                           [this](int d) { drifts.push_back(d); }}),
        start_wall(wall_at_1000) {}
  int64_t wall() const { return start_wall + now - 1000; }
  // What is due now, asked for as the service does: the line is busy once
  // one has gone.
  std::vector<OwnRequest> asks(bool idle = true) {
    std::vector<OwnRequest> kinds;
    while (BoxUpkeep::Ask ask = upkeep.ask(now, wall(), idle)) {
      kinds.push_back(ask.kind);
      idle = false;
    }
    return kinds;
  }
  std::string last_log() const { return logs.empty() ? "" : logs.back(); }
};

using Kinds = std::vector<OwnRequest>;
constexpr auto kHeartbeat = OwnRequest::kHeartbeat;
constexpr auto kSetClock = OwnRequest::kSetClock;
constexpr auto kTableRead = OwnRequest::kTableRead;

TEST(BoxUpkeep, DeviceReopenedBackingOffAndSoonAfterALoss) {
  Upkeep u({0, 2, false});
  EXPECT_TRUE(u.upkeep.open_due(u.now));
  for (int64_t backoff : {250, 500, 1000, 2000, 2000}) {
    u.upkeep.open_failed(u.now);
    EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + backoff);
    EXPECT_FALSE(u.upkeep.open_due(u.now + backoff - 1)) << backoff;
    u.now += backoff;
    EXPECT_TRUE(u.upkeep.open_due(u.now)) << backoff;
  }
  // Unknown until then: unreachable, but nothing said about it.
  EXPECT_EQ(u.online, (std::vector<bool>{false}));
  EXPECT_TRUE(u.logs.empty());
  u.upkeep.opened(u.now);  // no heartbeat: reachable once open
  EXPECT_FALSE(u.upkeep.open_due(u.now + 10000));
  EXPECT_EQ(u.upkeep.next_deadline_ms(), -1);
  u.upkeep.device_lost(u.now);
  EXPECT_EQ(u.online, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(u.logs,
            (std::vector<std::string>{"box reachable", "box unreachable"}));
  EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 250);
  u.now += 250;
  u.upkeep.open_failed(u.now);  // the backoff starts again
  EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 250);
}

TEST(BoxUpkeep, HeartbeatsTellWhetherTheBoxAnswers) {
  Upkeep u({60, 2, false});
  u.upkeep.opened(u.now);
  EXPECT_FALSE(u.upkeep.box_online().has_value());  // until the first heartbeat
  Outcome good = clock_reply(25, 0, 2, u.now);
  Outcome silent, short_reply = good, bad_sum = good, gone;
  short_reply.reply.pop_back();
  bad_sum.reply[5] ^= 1;
  gone.device_gone = true;
  struct Step {
    const Outcome& outcome;
    bool online;
    const char* log;  // the last line logged
    // clang-format off
  } steps[] = {
      {good, true, "box reachable"},
      {silent, true, "heartbeat failed (1 of 2)"},
      {gone, true, "heartbeat failed (1 of 2)"},  // lost with the device: counts for nothing
      {short_reply, false, "box unreachable"},
      {good, true, "box reachable"},
      {bad_sum, true, "heartbeat failed (1 of 2)"},
      {good, true, "heartbeat failed (1 of 2)"},  // reachable still; the count starts again
      {silent, true, "heartbeat failed (1 of 2)"},
  };
  // clang-format on
  for (const Step& step : steps) {
    ASSERT_EQ(u.asks(), Kinds{kHeartbeat});
    EXPECT_EQ(u.asks(), Kinds{});  // one at a time
    u.now += 700;
    u.upkeep.heartbeat_done(step.outcome, u.now, u.wall());
    EXPECT_EQ(u.upkeep.box_online(), step.online) << step.log;
    EXPECT_EQ(u.last_log(), step.log);
    // The next a heartbeat's period after this one ended.
    EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 60000);
    u.now += 60000;
  }
  // Put off while the line is busy, or when it could not be queued.
  EXPECT_EQ(u.asks(false), Kinds{});
  EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 1000);
  u.now += 1000;
  ASSERT_EQ(u.asks(), Kinds{kHeartbeat});
  u.upkeep.put_off(kHeartbeat, u.now);
  EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 1000);
}

TEST(BoxUpkeep, DriftAgainstTheHostsTimeWhenTheBoxReadItsClock) {
  // The read clock goes at 23:59:59.500 Monday; its last byte reaches the
  // box 283 ms later, still in 23:59; its reply comes in 00:00 Tuesday.
  struct Case {
    int minutes, hours, day_bit;
    int drift_s;
  } cases[] = {
      {59, 23, 1, 0},
      {1, 0, 2, 120},
      {58, 23, 1, -60},
  };
  for (const Case& c : cases) {
    Upkeep u({60, 2, false}, tuesday_0025(-(25 * 60 + 1) * 1000 + 500));
    u.upkeep.opened(u.now);
    ASSERT_EQ(u.asks(), Kinds{kHeartbeat});
    int64_t sent = u.now;
    u.now += 600;
    u.upkeep.heartbeat_done(clock_reply(c.minutes, c.hours, c.day_bit, sent),
                            u.now, u.wall());
    EXPECT_EQ(u.drifts, std::vector<int>{c.drift_s})
        << c.hours << ":" << c.minutes;
    EXPECT_EQ(u.upkeep.drift_s(), c.drift_s);
  }
}

TEST(BoxUpkeep, ClockSetOnTheHostsSecondZeroOrAMinuteLater) {
  // Pressed at 00:25:56.250: the request's last byte reaches the box 350 ms
  // after it goes, so it goes at 00:25:59.650.
  struct Case {
    int64_t late_ms;  // after its time, when the service asks
    bool idle;
    const char* set_at;
  } cases[] = {
      {0, true, "00:26:00"},
      {100, true, "00:26:00"},
      {101, true, "00:27:00"},
      {0, false, "00:27:00"},  // the line is busy at second 0
  };
  for (const Case& c : cases) {
    Upkeep u({0, 2, false}, tuesday_0025(56250));
    u.upkeep.opened(u.now);
    u.upkeep.press_set_clock(u.now, u.wall(), "mqtt");
    u.upkeep.press_set_clock(u.now + 10, u.wall() + 10,
                             "mqtt");  // one press waits already
    EXPECT_EQ(u.logs.back(), "mqtt: box clock to be set at 00:26:00");
    EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now + 3400);
    u.now += 3399;
    EXPECT_EQ(u.asks(), Kinds{});
    u.now += 1 + c.late_ms;
    Kinds asked = u.asks(c.idle);
    if (std::string(c.set_at) == "00:26:00") {
      EXPECT_EQ(asked, Kinds{kSetClock}) << c.late_ms;
      continue;
    }
    EXPECT_EQ(asked, Kinds{}) << c.late_ms;
    EXPECT_EQ(
        u.logs.back(),
        std::string(
            "mqtt: the line is busy at second 0: box clock to be set at ") +
            c.set_at);
    // 60 s later than the first, less how late it was asked.
    EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now - c.late_ms + 60000);
  }
  // What it sends: the minute it aims at; then a heartbeat, read once the
  // host's minute has turned as the box's did (a second after second 0),
  // however soon the box answered: the drift reads 0.
  for (int64_t answered_ms : {10, 700, 2000}) {
    SCOPED_TRACE(answered_ms);
    Upkeep u({60, 2, false}, tuesday_0025(59650));
    u.upkeep.opened(u.now);
    ASSERT_EQ(u.asks(), Kinds{kHeartbeat});
    u.upkeep.heartbeat_done(clock_reply(25, 0, 2, u.now), u.now, u.wall());
    u.upkeep.press_set_clock(u.now, u.wall(), "mqtt");
    EXPECT_EQ(u.upkeep.next_deadline_ms(), u.now);
    BoxUpkeep::Ask ask = u.upkeep.ask(u.now, u.wall(), true);
    ASSERT_EQ(ask.kind, kSetClock);
    EXPECT_EQ(ask.request.code, set_clock_request(host_at(2, 0, 26)).code);
    EXPECT_EQ(ask.request.data, set_clock_request(host_at(2, 0, 26)).data);
    const int64_t second_zero = u.now + 350;
    u.now += answered_ms;
    u.upkeep.clock_set_done(u.now);
    int64_t first = std::max(u.now, second_zero + 1000 - 283);
    EXPECT_EQ(u.upkeep.next_deadline_ms(), first);
    u.now = first - 1;
    EXPECT_EQ(u.asks(), Kinds{});
    u.now = first;
    ASSERT_EQ(u.asks(), Kinds{kHeartbeat});
    int64_t sent = u.now;
    u.now += 600;
    u.upkeep.heartbeat_done(clock_reply(26, 0, 2, sent), u.now, u.wall());
    EXPECT_EQ(u.drifts.back(), 0);
  }
}

TEST(BoxUpkeep, NoHeartbeatNorTableReadInTheWayOfAClockSet) {
  // Pressed at 00:25:50.000: it goes at 00:25:59.650.
  Upkeep u({60, 2, true}, tuesday_0025(50000));
  u.upkeep.opened(u.now);
  u.upkeep.press_set_clock(u.now, u.wall(), "mqtt");
  const int64_t set_at = u.now + 9650;
  EXPECT_EQ(u.asks(), Kinds{kHeartbeat});
  u.now += 8000;
  u.upkeep.heartbeat_done(clock_reply(25, 0, 2, u.now - 700), u.now, u.wall());
  EXPECT_EQ(u.asks(), Kinds{});  // the table waits for the set
  u.now = set_at - 1501;
  u.upkeep.clock_set_done(u.now);  // a heartbeat due now goes, just in time
  EXPECT_EQ(u.asks(), Kinds{kHeartbeat});
  u.upkeep.heartbeat_done(clock_reply(25, 0, 2, u.now), u.now, u.wall());
  u.upkeep.clock_set_done(u.now + 1);
  u.now += 1;  // now it could hold the line at second 0
  EXPECT_EQ(u.asks(), Kinds{});
  u.now = set_at;
  EXPECT_EQ(u.asks(), Kinds{kSetClock});
  u.now += 700;
  u.upkeep.clock_set_done(u.now);
  EXPECT_EQ(u.asks(), Kinds{});  // read once the minute has turned
  u.now = set_at + 350 + 1000 - 283;
  EXPECT_EQ(u.asks(), (Kinds{kHeartbeat}));
  u.now += 700;
  u.upkeep.heartbeat_done(clock_reply(26, 0, 2, u.now - 700), u.now, u.wall());
  EXPECT_EQ(u.drifts.back(), 0);
  u.now += 1000;  // the table read put off while the line was busy
  EXPECT_EQ(u.asks(), (Kinds{kTableRead}));
}

TEST(BoxUpkeep, TableReadWhenItCannotBeKnownWhileTheProgramsLeaveTheLineAlone) {
  Upkeep u({0, 2, true});
  u.upkeep.client_exchange(u.now);
  u.upkeep.opened(u.now);
  EXPECT_TRUE(u.upkeep.schedule_check_due(u.now));
  EXPECT_FALSE(u.upkeep.schedule_check_due(u.now + 14999));
  EXPECT_TRUE(u.upkeep.schedule_check_due(u.now + 15000));
  // Asked for 5 s after the programs' last exchange, in steps of a second.
  struct Step {
    int64_t after_ms;
    bool idle;
    Kinds asked;
  } steps[] = {{0, true, {}},
               {1000, true, {}},
               {4000, false, {}},
               {5000, true, {kTableRead}}};
  for (const Step& step : steps) {
    u.now = 1000 + step.after_ms;
    EXPECT_EQ(u.asks(step.idle), step.asked) << step.after_ms;
  }
  EXPECT_EQ(u.asks(), Kinds{});  // one at a time
  u.upkeep.table_done(false, u.now);
  EXPECT_EQ(u.last_log(),
            "event table not read whole; asked for again in 5 minutes");
  u.now += 299999;
  EXPECT_EQ(u.asks(), Kinds{});
  u.now += 1;
  ASSERT_EQ(u.asks(), Kinds{kTableRead});
  size_t logged = u.logs.size();
  u.upkeep.table_done(true, u.now);
  EXPECT_EQ(u.logs.size(), logged);
  // Its copy follows what passes through: not read again while the device
  // stays, however long.
  for (int64_t later :
       {int64_t(24) * 3600 * 1000, int64_t(30) * 24 * 3600 * 1000}) {
    u.now = 1000 + 300000 + later;
    EXPECT_EQ(u.asks(), Kinds{}) << later;
  }
  // The device back: what the box holds may have changed meanwhile.
  u.upkeep.device_lost(u.now);
  u.upkeep.opened(u.now);
  u.now += 5000;
  ASSERT_EQ(u.asks(), Kinds{kTableRead});
  u.upkeep.put_off(kTableRead, u.now);  // not queued
  u.now += 1000;
  EXPECT_EQ(u.asks(), Kinds{kTableRead});
  // A program's own read of the whole table does as well.
  u.upkeep.device_lost(u.now);
  u.upkeep.opened(u.now);
  u.upkeep.table_seen(u.now);
  u.now += 5000;
  EXPECT_EQ(u.asks(), Kinds{});
  // For those who change the box behind cp290d's back: every so many hours.
  Upkeep every({0, 2, true, 6});
  every.upkeep.opened(every.now);
  every.now += 5000;
  ASSERT_EQ(every.asks(), Kinds{kTableRead});
  every.upkeep.table_done(true, every.now);
  every.now += 6 * 3600 * 1000 - 1;
  EXPECT_EQ(every.asks(), Kinds{});
  every.now += 1;
  EXPECT_EQ(every.asks(), Kinds{kTableRead});
  // Without the bridge, neither the table nor its schedule.
  Upkeep alone({0, 2, false});
  alone.upkeep.opened(alone.now);
  EXPECT_EQ(alone.asks(), Kinds{});
  EXPECT_FALSE(alone.upkeep.schedule_check_due(alone.now));
}

}  // namespace
}  // namespace cp290d
