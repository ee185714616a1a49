// cp290d's one poll loop: the box's device (reopened by its path when it
// comes back), the client ports, inotify on their ptys, the MQTT socket and
// the timers of the queue (replies), the upkeep (heartbeat, retries) and
// the MQTT link. Every wait ends at the next of these deadlines; nothing
// spins while the device is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/box_device.h"
#include "daemon/box_schedule.h"
#include "daemon/box_upkeep.h"
#include "daemon/client_port.h"
#include "daemon/command_line.h"
#include "daemon/daemon_log.h"
#include "daemon/event_loop.h"
#include "daemon/ha_bridge.h"
#include "daemon/line_queue.h"
#include "daemon/mqtt_link.h"
#include "pc/clocks.h"

namespace cp290d {

class Service : private LineSink {
 public:
  explicit Service(CommandLine command_line);
  ~Service();
  // Runs until SIGTERM or SIGINT (SIGHUP reopens the log); the exit code.
  int run();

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
  // After the watch lost events: who has each port, counted again.
  void recount_ports();
  // The loop's descriptors and timers with their handlers: the one place
  // a new source is added.
  void add_sources(int signal_fd, bool& stop);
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
  void table_done(const Outcome& outcome, int64_t now_ms);

  CommandLine command_line_;
  EventLoop loop_;
  DaemonLog log_;
  std::vector<std::unique_ptr<ClientPort>> ports_;
  std::vector<int> watches_;  // inotify watch of each port
  int watch_fd_ = -1;
  std::unique_ptr<LineQueue> queue_;
  std::unique_ptr<HaBridge> bridge_;
  std::unique_ptr<MqttLink> mqtt_;
  int64_t read_back_deadline_ms_ = -1;
  RediscoveryPacer rediscovery_{3000};

  // Bytes waiting for the box's device: some frames' worth. A device that
  // has not taken them when the next frame comes is stalled.
  static constexpr size_t kDeviceOutLimit = 4096;
  BoxDevice device_{command_line_.device, kDeviceOutLimit};
  std::string device_failure_;  // a write's: the device is to be taken as gone

  // Reopening, heartbeat, the box's clock and table: what to do when.
  BoxUpkeep upkeep_;
  std::unique_ptr<pc::Clock> wall_clock_;

  // The copy of the box's event table, for the bridge's schedule.
  BoxSchedule schedule_;
  std::map<std::string, std::string> schedule_sent_;  // topic -> payload
};

}  // namespace cp290d
