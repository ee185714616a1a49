// cp290d's one poll loop: the box's device (reopened by its path when it
// comes back), the client ports, inotify on their ptys, the MQTT socket and
// the timers of the queue (replies), the upkeep (heartbeat, retries) and
// the MQTT link. Every wait ends at the next of these deadlines; nothing
// spins while the device is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/box_line.h"
#include "daemon/box_schedule.h"
#include "daemon/box_upkeep.h"
#include "daemon/broker_link.h"
#include "daemon/command_line.h"
#include "daemon/daemon_log.h"
#include "daemon/event_loop.h"
#include "daemon/ha_bridge.h"
#include "daemon/line_queue.h"
#include "daemon/port_line.h"
#include "daemon/week_image.h"
#include "daemon/schedule_select.h"

namespace cp290d {

// What the service talks to and waits with: the system's (system_io), or
// in tests twins in memory and a virtual clock.
struct ServiceIo {
  EventLoop::Clock monotonic_ms;
  EventLoop::Wait wait;              // null: poll(2)
  std::function<int64_t()> wall_ms;  // null: the host's, or X10_FAKE_TIME's
  std::function<std::unique_ptr<BoxLine>(const std::string& path)> device;
  std::function<std::unique_ptr<PortLine>(const std::string& link, gid_t group)>
      port;
  std::function<std::unique_ptr<PortWatch>()> watch;
  std::function<std::unique_ptr<BrokerLink>(const std::string& host, int port,
                                            MqttCallbacks callbacks)>
      broker;
  // The schedule select's port for the korvand it runs (null: no select).
  std::function<std::unique_ptr<PortLine>(const std::string& name)> own_port;
};
// The box's serial device, ptys watched with inotify, libmosquitto.
ServiceIo system_io();

class Service : private LineSink {
 public:
  explicit Service(CommandLine command_line, ServiceIo io = system_io());
  ~Service() override;
  // Runs until SIGTERM or SIGINT (SIGHUP reopens the log); the exit code.
  int run();

  // What run does between its signals: set up (false with error at the
  // first part that fails) and the loop's sources registered, then one turn
  // of the loop at a time.
  bool start(std::string& error);
  void turn() { loop_.turn(); }

 private:
  // The log, the clock, the configuration, the line queue, the ports and
  // the bridge, in that order; false with error at the first that fails.
  bool set_up(std::string& error);
  bool open_log(std::string& error);
  // --config's file, refused when others may change it or read its password.
  bool read_config(BridgeConfig& config, std::string& error);
  void make_queue();
  // --group's id, -1 for the daemon's own; refused when cp290d may not give
  // the ports to it.
  bool port_group(gid_t& group, std::string& error);
  bool open_ports(gid_t group, std::string& error);
  // One port: watched, a client of the queue; what: for the log.
  bool open_port(std::unique_ptr<PortLine> port, const std::string& what,
                 std::string& error);
  // The schedule select, when its folder is there, with its own port.
  bool start_schedule_select(const BridgeConfig& config, std::string& error);
  // Its folder read again; discovery again when the options changed.
  void reread_schedules();
  bool start_bridge(const BridgeConfig& config, std::string& error);

  // What the line queue hands on (LineSink).
  void to_box(const std::vector<uint8_t>& frame) override;
  void to_client(int client, const uint8_t* bytes, size_t count) override;
  void report(const Report& report) override;
  // tag: the OwnRequest submitted.
  void own_done(int tag, const Outcome& outcome) override;
  void log(const std::string& line) override;
  void sent(const Request& request) override;
  void answered(int client, const Request& request,
                const Outcome& outcome) override;
  void open_device(int64_t now_ms);
  void device_lost(const std::string& why, int64_t now_ms);
  void write_device();
  // What a write to the device came to: a stalled or failed device is
  // taken as gone at the next turn of the loop.
  void device_result(DeviceOutput::Result result);
  void read_device(int64_t now_ms);
  void read_port(size_t index, int64_t now_ms);
  void read_watch();
  void port_closed(size_t index, bool reopened);
  // After the watch lost events: who has each port, counted again.
  void recount_ports();
  // The loop's descriptors and timers with their handlers: the one place
  // a new source is added.
  void add_sources();
  void add_timers();
  // What the timers do when due.
  void device_failed(int64_t now_ms);
  void upkeep_due(int64_t now_ms);
  // The broker's retained messages did not all come back: discovery anyway.
  void read_back_ended();
  // The time the loop woke at.
  int64_t now_ms() const { return loop_.now_ms(); }
  void read_signal(int signal_fd, bool& stop);
  void device_ready(short revents, int64_t now_ms);
  // What the upkeep asks of the box into the queue; false when not queued.
  bool submit_own(const BoxUpkeep::Ask& ask);
  void mqtt_connected();
  // A command from the bridge into the queue, coalescing by key; the queue
  // logs why when it is dropped.
  void submit_command(const Request& request, const std::string& key);
  // The set-clock button: the box is set on the host's next second 0.
  void press_set_clock();
  void mqtt_message(const std::string& topic, const std::string& payload,
                    bool retained);
  void publish(const Publish& message);
  void publish_all();
  // Discovery after the read-back, with all that follows it.
  void settled(const std::vector<Publish>& discovery, const std::string& log);
  // The units' next switching and the free slots, those changed (or all).
  void publish_schedule(bool all);
  // The week's image when the copy or the day has changed (or again).
  void publish_week(bool again);
  // The monotonic ms of the week's next midnight, -1 for none.
  int64_t week_midnight_ms() const;
  void table_done(const Outcome& outcome, int64_t now_ms);

  CommandLine command_line_;
  ServiceIo io_;
  EventLoop loop_;
  DaemonLog log_;
  std::vector<std::unique_ptr<PortLine>> ports_;
  std::unique_ptr<PortWatch> watch_;  // who opens and closes the ports
  std::unique_ptr<LineQueue> queue_;
  std::unique_ptr<HaBridge> bridge_;
  std::unique_ptr<BrokerLink> mqtt_;
  int64_t read_back_deadline_ms_ = -1;
  RediscoveryPacer rediscovery_{3000};

  std::unique_ptr<BoxLine> device_;
  std::string device_failure_;  // a write's: the device is to be taken as gone

  // Reopening, heartbeat, the box's clock and table: what to do when.
  BoxUpkeep upkeep_;
  std::function<int64_t()> wall_ms_;  // the host's time, ms since the epoch

  // The copy of the box's event table, for the bridge's schedule.
  BoxSchedule schedule_;
  std::map<std::string, std::string> schedule_sent_;  // topic -> payload
  // Its week for the bridge's image, from today.
  std::unique_ptr<WeekImage> week_;

  // The event files Home Assistant can bring the box to; null without.
  std::unique_ptr<ScheduleSelect> schedule_select_;
};

}  // namespace cp290d
