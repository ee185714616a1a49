// cp290d's one poll loop: the box's device (reopened by its path when it
// comes back), the client ports, inotify on their ptys, the MQTT socket and
// the timers (replies, heartbeat, retries). Every wait ends at the next of
// these deadlines; nothing spins while the device is gone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/box_device.h"
#include "daemon/box_schedule.h"
#include "daemon/client_port.h"
#include "daemon/ha_bridge.h"
#include "daemon/line_queue.h"
#include "daemon/mqtt_link.h"
#include "daemon/settings.h"
#include "pc/clocks.h"

namespace cp290d {

// Box clock minus host clock in seconds, from the box's read-clock reply
// (minutes, hours, day bit) and the host's local time; both to the minute,
// within half a week either way.
int clock_drift_seconds(int box_minutes, int box_hours, int box_day_bit, const struct tm& host);
// Request 2 setting the box's clock to the host's local time.
Request set_clock_request(const struct tm& host);
// Milliseconds from wall_ms (since the epoch) to the next second 0 of the
// local time; 0 during a second 0.
int64_t ms_to_second_zero(int64_t wall_ms);

class Service {
 public:
  explicit Service(Settings settings);
  ~Service();
  // Runs until SIGTERM or SIGINT (SIGHUP reopens the log); the exit code.
  int run();

 private:
  enum Tag { kHeartbeat = 1, kCommand, kSetClock, kTableRead };

  bool set_up(std::string& error);
  void log(const std::string& line);
  void reopen_log();
  void open_device(int64_t now_ms);
  void device_lost(const std::string& why, int64_t now_ms);
  void write_device();
  void read_device(int64_t now_ms);
  void read_port(size_t index, int64_t now_ms);
  void read_watch();
  void advance(int64_t now_ms);
  int64_t next_deadline_ms() const;
  void heartbeat_done(const Outcome& outcome, int64_t now_ms);
  void set_box_online(bool online);
  void to_client(int client, const uint8_t* bytes, size_t count);
  void mqtt_connected();
  // A command from the bridge into the queue, coalescing by key; the queue
  // logs why when it is dropped.
  void submit_command(const Request& request, Tag tag, const std::string& key);
  // The set-clock button: the box is set on the host's next second 0.
  void press_set_clock();
  // The set aimed at the host's first second 0 at least after_ms from now.
  void aim_set_clock(int64_t after_ms, const std::string& why);
  bool set_clock_due_within(int64_t ms) const;
  void mqtt_message(const std::string& topic, const std::string& payload, bool retained);
  void publish(const Publish& message);
  void publish_all();
  // The units' next switching and the free slots, those changed (or all).
  void publish_schedule(bool all);
  void read_table(int64_t now_ms);
  void table_done(const Outcome& outcome, int64_t now_ms);

  Settings settings_;
  FILE* log_file_ = nullptr;
  std::vector<std::unique_ptr<ClientPort>> ports_;
  std::vector<int> watches_;  // inotify watch of each port
  int watch_fd_ = -1;
  std::unique_ptr<LineQueue> queue_;
  std::unique_ptr<HaBridge> bridge_;
  std::unique_ptr<MqttLink> mqtt_;
  int64_t now_ms_ = 0;

  int device_fd_ = -1;
  DeviceIdentity identity_;  // of the device last open
  bool identified_ = false;
  std::string device_out_;
  std::string last_open_failure_;
  int64_t retry_at_ms_ = 0;
  int64_t retry_backoff_ms_ = 0;

  bool heartbeat_out_ = false;
  int64_t next_heartbeat_ms_ = 0;
  int heartbeat_failures_ = 0;
  int box_online_ = -1;  // -1 not yet known
  bool drift_known_ = false;
  int drift_s_ = 0;

  std::unique_ptr<pc::Clock> wall_clock_;
  int64_t set_clock_at_ms_ = -1;  // a press waits for second 0 until then
  struct tm set_clock_to_ {};

  // The copy of the box's event table, for the bridge's schedule.
  BoxSchedule schedule_;
  bool table_out_ = false;
  int64_t next_table_read_ms_ = 0;
  int64_t last_client_exchange_ms_ = -1000000;
  int64_t next_schedule_check_ms_ = 0;
  std::map<std::string, std::string> schedule_sent_;  // topic -> payload
};

}  // namespace cp290d
