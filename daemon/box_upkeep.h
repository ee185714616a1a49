// What cp290d does about the box of its own accord, and when: it opens the
// box's device again after a failure, backing off; reads the box's clock as
// a heartbeat, which tells whether the box answers and how far its clock
// has drifted from the host's; sets the box's clock on the host's second 0;
// and reads the box's event table when its copy cannot be known (at start,
// the device back; or every so many hours if asked), while the programs
// leave the line alone.
//
// No I/O and no clock of its own: the caller passes the time in (monotonic
// milliseconds, and the host's wall time where its local time matters),
// sends what ask() gives and passes back what came of it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "daemon/defaults.h"
#include "daemon/frames.h"
#include "daemon/line_queue.h"
#include "daemon/own_request.h"

namespace cp290d {

// The host's local time at wall_ms (milliseconds since the epoch).
struct tm local_time(int64_t wall_ms);
// Box clock minus host clock in seconds, from the box's read-clock reply
// (minutes, hours, day bit) and the host's local time; both to the minute,
// within half a week either way.
int clock_drift_seconds(int box_minutes, int box_hours, int box_day_bit,
                        const struct tm& host);
// Request 2 setting the box's clock to the host's local time.
Request set_clock_request(const struct tm& host);
// Milliseconds from wall_ms (since the epoch) to the next second 0 of the
// local time; 0 during a second 0.
int64_t ms_to_second_zero(int64_t wall_ms);

struct UpkeepOptions {
  // 0: none, and the box is taken as reachable once open.
  int heartbeat_s = kDefaultHeartbeatS;
  // In a row: the box is unreachable.
  int heartbeat_failures = kDefaultHeartbeatFailures;
  bool read_table = false;  // the event table, for the bridge's schedule
  // Read it again every so many hours; 0: only when its copy cannot be
  // known (at start, the device back), as it follows what passes through.
  int table_every_h = 0;
};

struct UpkeepSinks {
  std::function<void(const std::string&)> log;
  std::function<void(bool online)> online;  // the box's reachability changed
  std::function<void(int drift_s)> drift;   // the heartbeat measured it
};

class BoxUpkeep {
 public:
  // One of the daemon's own requests, to send now.
  struct Ask {
    OwnRequest kind = OwnRequest::kNone;  // never kCommand
    Request request;
    explicit operator bool() const { return kind != OwnRequest::kNone; }
  };

  BoxUpkeep(UpkeepOptions options, UpkeepSinks sinks);

  // The device is closed and the time to try opening it again has come.
  bool open_due(int64_t now_ms) const;
  void open_failed(int64_t now_ms);
  void opened(int64_t now_ms);
  void device_lost(int64_t now_ms);

  // The next request due now, kNone for none; asked again until kNone, as
  // the line is no longer idle once one has gone. What is due while the
  // line is busy is put off, or (a clock set past its second 0) aimed at
  // the next minute.
  Ask ask(int64_t now_ms, int64_t wall_ms, bool line_idle);
  // What ask gave could not be queued.
  void put_off(OwnRequest kind, int64_t now_ms);
  // The outcomes of what ask gave. wall_ms is the host's time now.
  void heartbeat_done(const Outcome& outcome, int64_t now_ms, int64_t wall_ms);
  void clock_set_done(int64_t now_ms);
  // whole: the table came whole and was taken.
  void table_done(bool whole, int64_t now_ms);
  // A program has read the whole table through cp290d: the copy is known.
  void table_seen(int64_t now_ms);

  // The set-clock button: the box is set on the host's next second 0. by:
  // who pressed it, the start of the lines logged about the set.
  void press_set_clock(int64_t now_ms, int64_t wall_ms, const std::string& by);
  // A program has had an exchange with the box.
  void client_exchange(int64_t now_ms);
  // Time to see whether the units' next switching has moved (as the clock
  // does); true once per period.
  bool schedule_check_due(int64_t now_ms);

  // When the next of these is due; -1 for none.
  int64_t next_deadline_ms() const;
  std::optional<bool> box_online() const { return online_; }
  std::optional<int> drift_s() const { return drift_s_; }

 private:
  void set_online(bool online);
  // The set aimed at the host's first second 0 at least after_ms from now.
  void aim_set_clock(int64_t now_ms, int64_t wall_ms, int64_t after_ms,
                     const std::string& why);
  bool heartbeat_due(int64_t now_ms) const;
  bool table_due(int64_t now_ms) const;
  // When the table is read again once known; -1 never.
  int64_t next_periodic_read(int64_t now_ms) const;
  void log(const std::string& line);

  UpkeepOptions options_;
  UpkeepSinks sinks_;

  bool device_open_ = false;
  int64_t retry_at_ms_ = 0;
  int64_t retry_backoff_ms_ = 0;

  bool heartbeat_out_ = false;
  int64_t next_heartbeat_ms_ = 0;
  int heartbeat_failures_ = 0;
  std::optional<bool> online_;  // not yet known
  std::optional<int> drift_s_;

  int64_t set_clock_at_ms_ = -1;  // a press waits for second 0 until then
  struct tm set_clock_to_ {};
  std::string set_clock_by_;               // who pressed the button
  int64_t set_second_zero_ms_ = -1000000;  // when the last set reached the box

  bool table_out_ = false;
  int64_t next_table_read_ms_ = 0;  // -1: not until the device is back
  int64_t last_client_exchange_ms_ = -1000000;
  int64_t next_schedule_check_ms_ = 0;
};

}  // namespace cp290d
