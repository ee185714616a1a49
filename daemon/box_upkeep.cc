#include "daemon/box_upkeep.h"

#include <algorithm>

#include "base/civil_date.h"
#include "wire/names.h"
#include "wire/protocol.h"
#include "wire/records.h"

namespace cp290d {

namespace {

constexpr int64_t kFirstRetryMs = 250;
constexpr int64_t kMaxRetryMs = 2000;
// What is due is put off this long while the line is busy.
constexpr int64_t kBusyLineRetryMs = 1000;
// A heartbeat holds the line for about 0.6 s at 600 baud; a clock set goes
// at most this late after its second 0, or a minute later.
constexpr int64_t kHeartbeatLineMs = 1500;
constexpr int64_t kSetClockLateMs = 100;
// The first reading after a set lands this long after the second 0 the box
// was set on, so that the host's minute has turned as the box's has.
constexpr int64_t kReadAfterSetMs = 1000;
// The table's reply holds the line for up to 17 s at 600 baud: it is asked
// for only when its copy cannot be known, and when no program has used the
// line for a while.
constexpr int64_t kTableQuietMs = 5000;
constexpr int64_t kTableRetryMs = 5 * 60 * 1000;
// The next switching moves as the clock does.
constexpr int64_t kScheduleCheckMs = 15000;
constexpr int kWeekMinutes = 7 * 1440;

}  // namespace

struct tm local_time(int64_t wall_ms) {
  time_t seconds = time_t(wall_ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  return local;
}

int clock_drift_seconds(int box_minutes, int box_hours, int box_day_bit,
                        const struct tm& host) {
  int box_day = std::max(0, wire::day_index(uint8_t(box_day_bit)));
  int box = box_day * 1440 + box_hours * 60 + box_minutes;
  int here =
      base::monday_based_day(host) * 1440 + host.tm_hour * 60 + host.tm_min;
  int diff = ((box - here) % kWeekMinutes + kWeekMinutes) % kWeekMinutes;
  if (diff >= kWeekMinutes / 2) diff -= kWeekMinutes;
  return diff * 60;
}

Request set_clock_request(const struct tm& host) {
  Request r;
  r.code = wire::kSetClock;
  r.data.resize(size_t(wire::request_data_length(wire::kSetClock)));
  r.data[wire::kSetClockMinutes] = uint8_t(host.tm_min);
  r.data[wire::kSetClockHours] = uint8_t(host.tm_hour);
  r.data[wire::kSetClockDay] = uint8_t(1u << base::monday_based_day(host));
  r.data[wire::kSetClockChecksum] =
      wire::sum_bytes(r.data.data(), wire::kSetClockChecksum);
  return r;
}

int64_t ms_to_second_zero(int64_t wall_ms) {
  int second = local_time(wall_ms).tm_sec;
  return second == 0 ? 0 : (60 - second) * 1000 - wall_ms % 1000;
}

BoxUpkeep::BoxUpkeep(UpkeepOptions options, UpkeepSinks sinks)
    : options_(options), sinks_(std::move(sinks)) {}

void BoxUpkeep::log(const std::string& line) {
  if (sinks_.log) sinks_.log(line);
}

void BoxUpkeep::set_online(bool online) {
  if (online_ == online) return;
  bool first = !online_;
  online_ = online;
  if (!first || online) log(online ? "box reachable" : "box unreachable");
  if (sinks_.online) sinks_.online(online);
}

bool BoxUpkeep::open_due(int64_t now_ms) const {
  return !device_open_ && now_ms >= retry_at_ms_;
}

void BoxUpkeep::open_failed(int64_t now_ms) {
  if (!online_) set_online(false);
  retry_backoff_ms_ = retry_backoff_ms_ == 0
                          ? kFirstRetryMs
                          : std::min(retry_backoff_ms_ * 2, kMaxRetryMs);
  retry_at_ms_ = now_ms + retry_backoff_ms_;
}

void BoxUpkeep::opened(int64_t now_ms) {
  device_open_ = true;
  retry_backoff_ms_ = 0;
  heartbeat_failures_ = 0;
  heartbeat_out_ = false;
  next_heartbeat_ms_ = now_ms;
  // What the box holds may have changed meanwhile.
  next_table_read_ms_ = now_ms;
  if (options_.heartbeat_s == 0) set_online(true);
}

void BoxUpkeep::device_lost(int64_t now_ms) {
  device_open_ = false;
  heartbeat_out_ = false;
  set_online(false);
  retry_backoff_ms_ = 0;
  retry_at_ms_ = now_ms + kFirstRetryMs;
}

bool BoxUpkeep::heartbeat_due(int64_t now_ms) const {
  return options_.heartbeat_s > 0 && device_open_ && !heartbeat_out_ &&
         now_ms >= next_heartbeat_ms_;
}

bool BoxUpkeep::table_due(int64_t now_ms) const {
  return options_.read_table && device_open_ && !table_out_ &&
         next_table_read_ms_ >= 0 && now_ms >= next_table_read_ms_;
}

BoxUpkeep::Ask BoxUpkeep::ask(int64_t now_ms, int64_t wall_ms, bool line_idle) {
  if (heartbeat_due(now_ms)) {
    // Not when it could still hold the line at a clock set's second 0.
    if (line_idle && !(set_clock_at_ms_ >= 0 &&
                       now_ms + kHeartbeatLineMs >= set_clock_at_ms_)) {
      heartbeat_out_ = true;
      return Ask{OwnRequest::kHeartbeat, Request{wire::kReadClock, {}}};
    }
    next_heartbeat_ms_ = now_ms + kBusyLineRetryMs;
  }
  if (set_clock_at_ms_ >= 0 && now_ms >= set_clock_at_ms_) {
    if (line_idle && now_ms - set_clock_at_ms_ <= kSetClockLateMs) {
      set_second_zero_ms_ = now_ms + wire::request_ms(wire::kSetClock);
      set_clock_at_ms_ = -1;
      return Ask{OwnRequest::kSetClock, set_clock_request(set_clock_to_)};
    }
    // Sent after second 0 it would leave the box's clock behind the host's.
    aim_set_clock(now_ms, wall_ms, kSetClockLateMs + 1000,
                  "the line is busy at second 0: ");
  }
  if (table_due(now_ms)) {
    // Not while a clock set waits for its second 0, either.
    if (line_idle && now_ms - last_client_exchange_ms_ >= kTableQuietMs &&
        set_clock_at_ms_ < 0) {
      table_out_ = true;
      return Ask{OwnRequest::kTableRead, Request{wire::kUploadEventTable, {}}};
    }
    next_table_read_ms_ = now_ms + kBusyLineRetryMs;
  }
  return Ask{};
}

void BoxUpkeep::put_off(OwnRequest kind, int64_t now_ms) {
  if (kind == OwnRequest::kHeartbeat) {
    heartbeat_out_ = false;
    next_heartbeat_ms_ = now_ms + kBusyLineRetryMs;
  } else if (kind == OwnRequest::kTableRead) {
    table_out_ = false;
    next_table_read_ms_ = now_ms + kBusyLineRetryMs;
  }
  // A clock set not queued is dropped, as a command is.
}

void BoxUpkeep::heartbeat_done(const Outcome& o, int64_t now_ms,
                               int64_t wall_ms) {
  heartbeat_out_ = false;
  next_heartbeat_ms_ = now_ms + int64_t(options_.heartbeat_s) * 1000;
  const std::vector<uint8_t>& r = o.reply;
  if (o.complete && r.size() == wire::kClockReplyLength &&
      wire::clock_reply_sum(r.data()) == r[wire::kClockChecksum]) {
    heartbeat_failures_ = 0;
    set_online(true);
    // Against the host's time when the box read its clock: as the
    // request's last byte reached it.
    int64_t read_at = o.sent_ms + wire::request_ms(wire::kReadClock);
    drift_s_ = clock_drift_seconds(r[wire::kClockMinutes], r[wire::kClockHours],
                                   r[wire::kClockDay],
                                   local_time(wall_ms - (now_ms - read_at)));
    if (sinks_.drift) sinks_.drift(*drift_s_);
    return;
  }
  if (o.device_gone) return;
  ++heartbeat_failures_;
  log("heartbeat failed (" + std::to_string(heartbeat_failures_) + " of " +
      std::to_string(options_.heartbeat_failures) + ")");
  if (heartbeat_failures_ >= options_.heartbeat_failures) set_online(false);
}

void BoxUpkeep::clock_set_done(int64_t now_ms) {
  // A new drift at once, read once the box's new minute is the host's.
  next_heartbeat_ms_ = std::max(now_ms, set_second_zero_ms_ + kReadAfterSetMs -
                                            wire::request_ms(wire::kReadClock));
}

// A table that does not come whole is asked for again later.
void BoxUpkeep::table_done(bool whole, int64_t now_ms) {
  table_out_ = false;
  if (whole) {
    next_table_read_ms_ = next_periodic_read(now_ms);
    return;
  }
  next_table_read_ms_ = now_ms + kTableRetryMs;
  log("event table not read whole; asked for again in " +
      std::to_string(kTableRetryMs / 60000) + " minutes");
}

void BoxUpkeep::table_seen(int64_t now_ms) {
  if (!table_out_) next_table_read_ms_ = next_periodic_read(now_ms);
}

int64_t BoxUpkeep::next_periodic_read(int64_t now_ms) const {
  return options_.table_every_h > 0
             ? now_ms + int64_t(options_.table_every_h) * 3600 * 1000
             : -1;
}

void BoxUpkeep::press_set_clock(int64_t now_ms, int64_t wall_ms,
                                const std::string& by) {
  if (set_clock_at_ms_ >= 0) return;  // a press already waits for it
  set_clock_by_ = by;
  aim_set_clock(now_ms, wall_ms, 0, "");
}

void BoxUpkeep::aim_set_clock(int64_t now_ms, int64_t wall_ms, int64_t after_ms,
                              const std::string& why) {
  // As QUENDAL's synchronised set: the box's clock starts its minute when
  // the host's does, so the box is set on the host's second 0, which is
  // when the request's last byte reaches it.
  int64_t wall = wall_ms + wire::request_ms(wire::kSetClock) + after_ms;
  int64_t wait = ms_to_second_zero(wall);
  set_clock_at_ms_ = now_ms + after_ms + wait;
  set_clock_to_ = local_time(wall + wait);
  char at[16];
  std::strftime(at, sizeof at, "%H:%M:%S", &set_clock_to_);
  log(set_clock_by_ + ": " + why + "box clock to be set at " + at);
}

void BoxUpkeep::client_exchange(int64_t now_ms) {
  last_client_exchange_ms_ = now_ms;
}

bool BoxUpkeep::schedule_check_due(int64_t now_ms) {
  if (!options_.read_table || now_ms < next_schedule_check_ms_) return false;
  next_schedule_check_ms_ = now_ms + kScheduleCheckMs;
  return true;
}

int64_t BoxUpkeep::next_deadline_ms() const {
  int64_t next = -1;
  auto consider = [&](int64_t due) {
    if (due >= 0) next = next < 0 ? due : std::min(next, due);
  };
  if (!device_open_) consider(retry_at_ms_);
  if (device_open_ && options_.heartbeat_s > 0 && !heartbeat_out_)
    consider(next_heartbeat_ms_);
  if (options_.read_table && device_open_ && !table_out_)
    consider(next_table_read_ms_);
  if (options_.read_table) consider(next_schedule_check_ms_);
  consider(set_clock_at_ms_);
  return next;
}

}  // namespace cp290d
