/*
 * Runs the daemon: programs on pseudo-terminal ports, an optional MQTT bridge and the daemon's own
 * upkeep share one box through a single request queue. Bytes read from the ports and the device go
 * into the queue, which calls back into the service to send frames, answer programs and report
 * results. The event loop drives this through descriptors and timers, which are registered once
 * set_up has made the objects they refer to. The bridge, broker link and schedule select exist
 * only when set up for them, so shared paths test for null first. A write failure is just noted in
 * device_failure_, and a timer takes the device down later, outside the queue's call.
 */
#include "daemon/service.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "daemon/accounts.h"
#include "daemon/box_device.h"
#include "daemon/client_port.h"
#include "daemon/event_loop.h"
#include "daemon/frame_text.h"
#include "daemon/mqtt_link.h"
#include "pc/clocks.h"
#include "wire/protocol.h"

namespace cp290d {

namespace {

constexpr int64_t kMaxWaitMs = 60000;
// The broker's retained messages come at once; this is a bound, not a wait.
constexpr int64_t kReadBackMs = 5000;
// Bytes waiting for the box's device: some frames' worth. A device that
// has not taken them when the next frame comes is stalled.
constexpr size_t kDeviceOutLimit = 4096;

// Deadlines are counted on this clock, which setting the host's time does not move. Whole
// milliseconds, cut off: 12 s and 345678901 ns give 12345.
int64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The daemon's group or one of its supplementary groups (the package's
// unit runs it in dialout, with the configuration's group cp290d beside).
bool own_group(gid_t gid) {
  if (gid == getegid()) return true;
  gid_t groups[256];
  int count = getgroups(256, groups);
  // getgroups gives -1 on failure; the max makes that an empty range, so the answer is then no
  // rather than a search through unset memory. The effective group is tested by itself above
  // because the list need not contain it.
  return std::find(groups, groups + std::max(count, 0), gid) !=
         groups + std::max(count, 0);
}

}  // namespace

// The real makers of devices, ports and links, which a caller can replace with its own. It assigns
// no wall_ms, so set_up then takes the clock from the environment.
ServiceIo system_io() {
  ServiceIo io;
  io.monotonic_ms = monotonic_ms;
  io.device = [](const std::string& path) {
    return std::make_unique<BoxDevice>(path, kDeviceOutLimit);
  };
  io.port = [](const std::string& link, gid_t group) {
    return std::make_unique<ClientPort>(link, group);
  };
  io.watch = [] { return std::make_unique<PtyWatch>(); };
  io.broker = [](const std::string& host, int port, MqttCallbacks callbacks) {
    return std::make_unique<MqttLink>(host, port, std::move(callbacks));
  };
  // A group of -1 stands for no group, the same value set_up starts from when no --group is given.
  io.own_port = [](const std::string& name) {
    return std::make_unique<ClientPort>(name, gid_t(-1), true);
  };
  return io;
}

Service::Service(CommandLine command_line, ServiceIo io)
    : command_line_(std::move(command_line)),
      io_(std::move(io)),
      loop_(io_.monotonic_ms, kMaxWaitMs, io_.wait),
      upkeep_({.heartbeat_s = command_line_.heartbeat_s,
               .heartbeat_failures = command_line_.heartbeat_failures,
               .read_table = !command_line_.mqtt_host.empty(),
               .table_every_h = command_line_.table_every_h},
              {[this](const std::string& line) { log(line); },
               [this](bool online) {
                 // The upkeep object is built before set_up, and without a broker there is no
                 // bridge at all, so the test is made when the callback runs and not here.
                 if (bridge_) publish(bridge_->box_availability(online));
               },
               [this](int drift_s) {
                 if (bridge_) publish(bridge_->drift(drift_s));
               }}),
      wall_ms_(std::move(io_.wall_ms)) {
  // The device is only made here; open_device opens it later, when upkeep says an opening is due.
  // A box that is not there thus does not stop the daemon from starting.
  device_ = io_.device(command_line_.device);
}

Service::~Service() = default;

void Service::log(const std::string& line) { log_.write(line); }

// The order matters: the log comes first so that later steps can write to it, the queue before the
// ports because open_port adds a client to it, and the command line's ports before the select's
// own. The first step that fails leaves its text in error and ends the start.
bool Service::set_up(std::string& error) {
  if (!open_log(error)) return false;
  // The host's clock; for tests a fake one, as the suite's programs have.
  if (!wall_ms_) {
    // A complaint about the environment's clock is logged and does not end the start; the clock
    // that came back is used all the same.
    std::string complaint;
    std::shared_ptr<pc::Clock> clock = pc::clock_from_environment(complaint);
    if (!complaint.empty()) log(complaint);
    wall_ms_ = [clock] { return clock->wall_ms(); };
  }
  BridgeConfig config;
  if (!command_line_.config.empty() && !read_config(config, error))
    return false;
  make_queue();
  gid_t group = gid_t(-1);
  if (!port_group(group, error) || !open_ports(group, error)) return false;
  // Without a broker host the set-up ends here with success, and bridge_, week_, mqtt_ and
  // schedule_select_ stay null.
  return command_line_.mqtt_host.empty() ||
         (start_bridge(config, error) &&
          start_schedule_select(config, error));
}

bool Service::open_log(std::string& error) {
  // With quiet set the log is not opened, so a path that cannot be written is no error then.
  if (command_line_.quiet || log_.open(command_line_.log)) return true;
  error = command_line_.log + ": " + std::strerror(errno);
  return false;
}

// Reads and parses the configuration, then checks the file's permissions, because whether reading
// matters depends on a password having been found. On failure error holds the path and the reason,
// and the daemon does not start.
bool Service::read_config(BridgeConfig& config, std::string& error) {
  const std::string& path = command_line_.config;
  struct stat st {};
  // A folder opens and reads as nothing: no units, no error.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!parse_bridge_config(text.str(), config, error)) {
    error = command_line_.config + ": " + error;
    return false;
  }
  // Who else may change it (then any file), or read the broker's
  // password: other users, or a group the daemon is not in.
  auto refused = [&](mode_t other, mode_t group, const char* what) {
    // Mode 0644 on a file with a password is refused for "r", since other users can read it, and
    // the text suggests chmod o-r. Mode 0640 passes when the file's group is one of the daemon's
    // own. Others are looked at first, so the message names them when both apply.
    bool others = st.st_mode & other;
    if (!others && !((st.st_mode & group) && !own_group(st.st_gid)))
      return false;
    error = path + ": " +
            (*what == 'r' ? "holds the broker's password and " : "") +
            (others ? "other users" : "group " + group_name(st.st_gid)) +
            " can " + (*what == 'r' ? "read" : "write") + " it (chmod " +
            (others ? "o-" : "g-") + what + " " + path + ")";
    return true;
  };
  // The mode is taken afresh after the parse. Write access is checked for any configuration, read
  // access only when there is a password to keep.
  return !(stat(path.c_str(), &st) == 0 &&
           (refused(S_IWOTH, S_IWGRP, "w") ||
            (!config.password.empty() && refused(S_IROTH, S_IRGRP, "r"))));
}

void Service::make_queue() {
  LineOptions options;
  options.reply_timeout_ms = command_line_.reply_timeout_ms;
  // The service is itself the queue's sink: to_box, to_client, report, own_done, sent and answered
  // are the calls that come back from it.
  LineSink& sink = *this;
  queue_ = std::make_unique<LineQueue>(options, sink);
}

void Service::to_box(const std::vector<uint8_t>& frame) {
  // With the device closed the frame is dropped here. A write that stalls or fails is only noted
  // by device_result, as the queue is still in the middle of its own call.
  if (device_->is_open()) device_result(device_->send(frame));
}

void Service::report(const Report& report) {
  if (bridge_)
    for (const Publish& p : bridge_->on_report(report)) publish(p);
}

void Service::own_done(int tag, const Outcome& o) {
  // The tag is the OwnRequest that submit_own or submit_command gave the queue as an int, cast
  // back here.
  switch (OwnRequest(tag)) {
    case OwnRequest::kHeartbeat:
      upkeep_.heartbeat_done(o, now_ms(), wall_ms_());
      break;
    case OwnRequest::kTableRead: table_done(o, now_ms()); break;
    case OwnRequest::kSetClock:
      // The first reply byte is looked at only for a complete outcome; 0 and 1 count as set, and
      // anything higher is logged as not set.
      log(std::string("mqtt: box clock ") +
          (o.complete && o.reply[0] <= 1 ? "set" : "not set"));
      // Upkeep is told the attempt is over whether or not the box took the clock.
      upkeep_.clock_set_done(now_ms());
      break;
    case OwnRequest::kCommand:
      if (!o.complete) log("mqtt: command got no reply");
      break;
    case OwnRequest::kNone: break;
  }
}

void Service::sent(const Request& request) {
  if (bridge_) bridge_->note_direct_command(request);
}

// Follows the exchanges that change what is known of the box, whoever asked. A client number of 0
// or more is a port; the daemon's own table read is handled in table_done instead, which is why
// the first two tests ask for a client.
void Service::answered(int client, const Request& r, const Outcome& o) {
  if (client >= 0) upkeep_.client_exchange(now_ms());
  // A program's read of the whole table is the copy too.
  if (client >= 0 && r.code == wire::kUploadEventTable && o.complete &&
      schedule_.load(o.reply, local_time(wall_ms_()))) {
    upkeep_.table_seen(now_ms());
    if (bridge_) publish_schedule(false);
  }
  // A timer event the box took: the copy of its table follows.
  if (r.code == wire::kDownloadTimerEvent && o.complete && !o.reply.empty() &&
      o.reply[0] == wire::kStatusAccepted) {
    // This test does not look at the client number. The copy is changed only after the box has
    // accepted the event, so a refused or unanswered download leaves it as it was.
    schedule_.note_download(r, local_time(wall_ms_()));
    if (bridge_) publish_schedule(false);
  }
}

bool Service::port_group(gid_t& group, std::string& error) {
  if (command_line_.group.empty()) return true;
  struct group entry {
  }, *found = nullptr;
  char buffer[4096];
  // An unknown name is not an error to getgrnam_r: it returns 0 and leaves found null, so both
  // have to be tested.
  if (getgrnam_r(command_line_.group.c_str(), &entry, buffer, sizeof buffer,
                 &found) != 0 ||
      !found) {
    error = "--group " + command_line_.group + ": no such group";
    return false;
  }
  group = found->gr_gid;
  // Only root may give a file to a group it is not in. Checking now gives a clear message at the
  // start instead of a failure when a port is handed over.
  if (geteuid() != 0 && !own_group(group)) {
    error = "--group " + command_line_.group +
            ": cp290d is not a member of it (nor root), so it cannot give "
            "the ports to it";
    return false;
  }
  return true;
}

bool Service::open_ports(gid_t group, std::string& error) {
  // The watch has to exist before the first port, since open_port registers each port with it.
  watch_ = io_.watch();
  for (const std::string& path : command_line_.ports)
    if (!open_port(io_.port(path, group), path, error)) return false;
  return true;
}

bool Service::open_port(std::unique_ptr<PortLine> port,
                        const std::string& what, std::string& error) {
  if (!port->open(error)) return false;
  // The port's place in ports_ is also its number in the watch and its client number in the queue.
  // The size is therefore taken before push_back, and add_client is called once per port in the
  // same order; a port added or removed in one of the three alone would send bytes to the wrong
  // program.
  if (watch_->add(ports_.size(), port->pty_path())) port->watched();
  queue_->add_client(port->name());
  log("port " + port->name() + ": " + what + " -> " + port->pty_path());
  ports_.push_back(std::move(port));
  return true;
}

bool Service::start_bridge(const BridgeConfig& config, std::string& error) {
  // Made before the link starts, because the callbacks use the bridge without a test and the link
  // needs its availability topic.
  bridge_ = std::make_unique<HaBridge>(config, kVersion);
  week_ = std::make_unique<WeekImage>(config.units);
  MqttCallbacks callbacks;
  callbacks.connected = [this] { mqtt_connected(); };
  callbacks.message = [this](const std::string& t, const std::string& p,
                             bool retained) { mqtt_message(t, p, retained); };
  callbacks.log = [this](const std::string& line) { log(line); };
  mqtt_ = io_.broker(command_line_.mqtt_host, command_line_.mqtt_port,
                     std::move(callbacks));
  MqttOptions link;
  // A broker drops the older of two connections with the same client id, so the default holds the
  // process id: id "home" in process 812 gives "cp290d-home-812".
  link.client_id = config.client_id.empty()
                       ? "cp290d-" + config.id + "-" + std::to_string(getpid())
                       : config.client_id;
  link.user = config.user;
  link.password = config.password;
  link.keepalive_s = config.keepalive_s;
  link.ca_file = config.ca_file;
  link.cert_file = config.cert_file;
  link.key_file = config.key_file;
  if (!mqtt_->start(link, bridge_->bridge_availability_topic(), loop_.tick(),
                    error)) {
    error = command_line_.config + ": " + error;
    return false;
  }
  return true;
}

// The schedule select: there when the configuration names its folder, or
// the default folder is there; KORVAND runs on a port of the daemon's own.
bool Service::start_schedule_select(const BridgeConfig& config,
                                    std::string& error) {
  std::string folder = config.schedules;
  struct stat st {};
  if (folder.empty()) {
    folder = default_schedule_folder();
    // Only the default folder may be missing without a word, and then there is no select. A folder
    // named in the configuration is passed on without this check.
    if (stat(folder.c_str(), &st) != 0) return true;
  }
  if (!io_.own_port) return true;
  if (!open_port(io_.own_port("korvand"),
                 "cp290d's own, for the schedule select", error))
    return false;
  // The port is the last one in ports_ just now. The index is kept rather than a pointer, and the
  // path is asked for each time it is needed.
  const size_t own_port = ports_.size() - 1;
  ScheduleHost host{[this](const Publish& p) { publish(p); },
                    [this](const std::string& line) { log(line); },
                    [this, own_port] { return ports_[own_port]->pty_path(); }};
  schedule_select_ = std::make_unique<ScheduleSelect>(
      ScheduleSettings{folder, config.refresh, config.topic, korvand_program()},
      host);
  // At this point the options reach the bridge, so that its first discovery can already hold them.
  reread_schedules();
  return true;
}

void Service::reread_schedules() {
  if (!schedule_select_) return;
  schedule_select_->reread();
  // Discovery again with the new options, unless it is still to come.
  if (bridge_->set_schedule_options(schedule_select_->options()) &&
      mqtt_->connected() && !bridge_->reading_back()) {
    for (const Publish& p : bridge_->discovery()) publish(p);
    for (const Publish& p : schedule_select_->states()) publish(p);
  }
}

void Service::to_client(int client, const uint8_t* bytes, size_t count) {
  // Negative numbers belong to no port. The sign is tested before the cast, which would turn -1
  // into a huge index.
  if (client < 0 || size_t(client) >= ports_.size()) return;
  PortLine& port = *ports_[size_t(client)];
  if (size_t dropped = port.send(bytes, count))
    log(port.name() + ": " + std::to_string(dropped) +
        " bytes dropped: the program does not read");
}

void Service::open_device(int64_t now_ms) {
  const std::string& path = device_->path();
  DeviceOpening o = device_->open();
  if (!o.open) {
    // Openings are tried again and again, so a reason is written only when it is new; otherwise a
    // missing box would fill the log with one line per try.
    if (o.new_reason) {
      std::string line =
          o.reason +
          (o.forever ? "; waiting for a new link at " + path + " or a restart"
                     : "; trying again");
      // Said on standard error too when the box is out of cp290d's reach.
      log_.write(o.busy || o.forever ? Severity::kNotice : Severity::kInfo,
                 "device " + path + ": " + line,
                 path + ": " + (o.busy ? o.reason : line));
    }
    upkeep_.open_failed(now_ms);
    return;
  }
  std::string usb = device_->usb();
  log("device " + path + " open" + (usb.empty() ? "" : " (" + usb + ")"));
  if (!o.warning.empty())
    log_.write(Severity::kNotice, "device " + path + ": " + o.warning,
               path + ": " + o.warning);
  // The queue learns that the line is up before upkeep does, so it is ready when upkeep next asks
  // for a request.
  queue_->line_up();
  upkeep_.opened(now_ms);
}

void Service::device_lost(const std::string& why, int64_t now_ms) {
  log("device " + command_line_.device + " gone (" + why +
      "); the ports stay open");
  // Closed before the queue is told: a frame the queue might send from within line_down is then
  // dropped by to_box and not written to the lost device. The ports are not touched, so programs
  // keep theirs open.
  device_->close();
  queue_->line_down(now_ms);
  upkeep_.device_lost(now_ms);
}

void Service::write_device() {
  if (device_->is_open()) device_result(device_->flush());
}

void Service::device_result(DeviceOutput::Result result) {
  // Taken as gone once the queue is out of its call, which goes on with
  // the exchange it sent; the next turn of the loop fails it.
  if (result == DeviceOutput::kStalled && device_failure_.empty())
    device_failure_ = "stalled: " + std::to_string(device_->output_size()) +
                      " bytes not taken, a frame more refused";
  else if (result == DeviceOutput::kFailed && device_failure_.empty())
    device_failure_ = std::string("cannot write: ") + std::strerror(errno);
}

void Service::read_device(int64_t now_ms) {
  uint8_t buffer[2048];
  // Above 0 is a count of bytes, 0 a hang-up and -1 an error in errno. Other negative values fall
  // through, and the device stays open.
  long n = device_->read(buffer, sizeof buffer);
  if (n > 0)
    queue_->box_bytes(buffer, size_t(n), now_ms);
  else if (n == 0)
    device_lost("hung up", now_ms);
  else if (n == -1)
    device_lost(std::strerror(errno), now_ms);
}

void Service::read_port(size_t index, int64_t now_ms) {
  uint8_t buffer[1024];
  long n = ports_[index]->receive(buffer, sizeof buffer);
  // Zero and negative results are passed over: that a program has gone is learned from the watch,
  // not from reading the port.
  if (n > 0) queue_->client_bytes(int(index), buffer, size_t(n), now_ms);
}

void Service::read_watch() {
  bool overflowed = false;
  std::vector<PortEvent> events = watch_->take(overflowed);
  // Events are handled in the order they came. When a port's close and a later open arrive in one
  // batch, port_closed is told of the open, because bytes waiting in the port may then be the new
  // program's.
  for (auto e = events.begin(); e != events.end(); ++e) {
    PortLine& port = *ports_[e->port];
    if (e->opened) {
      port.opened();
      log(port.name() + ": opened");
      queue_->client_opened(int(e->port), now_ms());
    } else if (port.closed()) {
      port_closed(e->port,
                  std::any_of(e + 1, events.end(), [&](const PortEvent& later) {
                    return later.port == e->port && later.opened;
                  }));
    }
  }
  // After an overflow some events are lost, so the counts are made anew once those that did arrive
  // have been applied.
  if (overflowed) recount_ports();
}

void Service::port_closed(size_t index, bool reopened) {
  log(ports_[index]->name() + ": closed");
  // What it wrote before it went goes with it, unless the next program has
  // opened the port since: then the bytes may be that one's.
  if (!reopened) read_port(index, now_ms());
  // Comes after the last read: bytes handed to the queue later would count as the next program's
  // under the same number.
  queue_->client_gone(int(index));
}

void Service::recount_ports() {
  log("port watch: opens and closes lost (the watch's queue overflowed); "
      "the ports' programs counted again");
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i]->recount()) continue;
    log(ports_[i]->name() + ": closed");
    queue_->client_gone(int(i));
  }
}

// Without a broker the message is dropped, so callers need no test of their own for the link.
void Service::publish(const Publish& message) {
  if (mqtt_) mqtt_->publish(message);
}

// Answers birth messages, either at once from mqtt_message or later from the rediscovery timer, so
// that several births close together get one answer with their number in the log.
void Service::publish_all() {
  // Home Assistant's birth message: the folder's options read again too.
  if (schedule_select_) {
    schedule_select_->reread();
    bridge_->set_schedule_options(schedule_select_->options());
  }
  std::vector<Publish> discovery = bridge_->discovery();
  for (const Publish& p : bridge_->states()) discovery.push_back(p);
  // Takes the number of births answered by this one sending; it is used only for the log line.
  int births = rediscovery_.answered();
  publish(Publish{bridge_->bridge_availability_topic(), "online"});
  settled(discovery,
          "Home Assistant is online: discovery sent again" +
              (births > 1 ? " (" + std::to_string(births) + " birth messages)"
                          : std::string()));
}

// Sends the whole picture once it is known what to announce: after the read-back, or after a birth
// message. Values not known yet, such as the drift before it was measured, are left out and not
// sent as a guess.
void Service::settled(const std::vector<Publish>& discovery,
                      const std::string& line) {
  if (!line.empty()) log("mqtt: " + line);
  // Until the first heartbeat decides, the broker keeps the last known.
  if (std::optional<bool> online = upkeep_.box_online())
    publish(bridge_->box_availability(*online));
  for (const Publish& p : discovery) publish(p);
  if (std::optional<int> drift_s = upkeep_.drift_s())
    publish(bridge_->drift(*drift_s));
  // Passing true sends the schedule even where nothing changed, since the receiver may have just
  // started and missed the earlier messages.
  publish_schedule(true);
  if (schedule_select_)
    for (const Publish& p : schedule_select_->states()) publish(p);
}

void Service::publish_schedule(bool all) {
  // Until a table has been loaded there is nothing to say about the schedule, and nothing is
  // published. The callers make sure there is a bridge.
  if (!schedule_.known()) return;
  for (const Publish& p :
       bridge_->schedule(schedule_, local_time(wall_ms_()))) {
    std::string& sent = schedule_sent_[p.topic];
    // With all false a topic goes out only when its payload differs from the last one sent: after
    // "3", another "3" is skipped and "4" is sent and remembered. This lets the timers call here
    // often without flooding the broker.
    if (!all && sent == p.payload) continue;
    sent = p.payload;
    publish(p);
  }
  publish_week(all);
}

void Service::publish_week(bool again) {
  std::string svg;
  // The image is published only when draw says it made one; again asks for it even if it would be
  // the same.
  if (schedule_.known() &&
      week_->draw(schedule_, local_time(wall_ms_()), again, svg))
    publish(bridge_->week(svg));
}

// Turns a wall clock time into a deadline on the loop's clock. With redraw_at 1000 s, the wall
// clock at 940000 ms and now_ms at 5000, the wait is 60000 and the deadline 65000. It is worked
// out afresh at each call, so a change of the host's time moves it. A time already past gives now,
// and -1 means no timer.
int64_t Service::week_midnight_ms() const {
  if (week_->redraw_at() < 0) return -1;
  int64_t wait_ms = week_->redraw_at() * 1000 - wall_ms_();
  return now_ms() + std::max<int64_t>(wait_ms, 0);
}

// A table that does not come whole changes nothing and tells no program.
void Service::table_done(const Outcome& o, int64_t now_ms) {
  bool whole = o.complete && schedule_.load(o.reply, local_time(wall_ms_()));
  if (whole)
    log("event table read: " +
        std::to_string(BoxSchedule::kSlots - schedule_.free_slots()) +
        " events, " + std::to_string(schedule_.free_slots()) + " slots free");
  // Upkeep hears of a failed read too, so that it can plan the next one; only a whole table goes
  // on to the broker.
  upkeep_.table_done(whole, now_ms);
  if (whole) publish_schedule(false);
}

void Service::mqtt_connected() {
  // Subscriptions come before the read-back starts, so that what the broker retained can arrive.
  // This runs on each connection, and the deadline below starts anew with it.
  for (const std::string& topic : bridge_->subscriptions())
    mqtt_->subscribe(topic);
  publish(Publish{bridge_->bridge_availability_topic(), "online"});
  publish(bridge_->start_read_back());
  read_back_deadline_ms_ = now_ms() + kReadBackMs;
}

void Service::submit_command(const Request& request, const std::string& key) {
  // The key lets a newer request take the place of one still waiting under the same key; the tag
  // brings the outcome back to own_done.
  queue_->submit(request, int(OwnRequest::kCommand), "mqtt", now_ms(), key);
}

void Service::press_set_clock() {
  upkeep_.press_set_clock(now_ms(), wall_ms_(), "mqtt");
}

// False means the queue did not take the request, or the kind is not one upkeep asks for.
// upkeep_due then puts that kind off.
bool Service::submit_own(const BoxUpkeep::Ask& ask) {
  switch (ask.kind) {
    case OwnRequest::kHeartbeat:
      return queue_->submit(ask.request, int(ask.kind), "heartbeat", now_ms());
    case OwnRequest::kSetClock:
      return queue_->submit(ask.request, int(ask.kind), "mqtt", now_ms(),
                            "clock");
    case OwnRequest::kTableRead:
      return queue_->submit(ask.request, int(ask.kind), "table", now_ms());
    case OwnRequest::kCommand:
    case OwnRequest::kNone: break;
  }
  return false;
}

void Service::mqtt_message(const std::string& topic, const std::string& payload,
                           bool retained) {
  // The bridge decides what a message means; the service carries it out. Settling returns early
  // because settled publishes the list itself, in its own order, and the general loop below would
  // send it twice.
  BridgeAction action = bridge_->on_message(topic, payload, retained);
  if (action.kind == BridgeAction::kSettle)
    return settled(action.publish, action.log_line);
  for (const Publish& p : action.publish) publish(p);
  if (!action.log_line.empty()) log("mqtt: " + action.log_line);
  switch (action.kind) {
    case BridgeAction::kDirect:
      // The latest command for a unit replaces one still waiting.
      submit_command(action.request, action.unit);
      break;
    case BridgeAction::kSetClock: press_set_clock(); break;
    case BridgeAction::kRediscover:
      // When ask says no, the answer is not lost: the rediscovery timer calls publish_all once it
      // is due.
      if (rediscovery_.ask(now_ms())) publish_all();
      break;
    case BridgeAction::kSchedule:
      if (schedule_select_)
        schedule_select_->select(action.option, now_ms(), wall_ms_());
      break;
    case BridgeAction::kScheduleKept:
      if (schedule_select_) schedule_select_->kept(action.option);
      break;
    case BridgeAction::kSettle: break;
    case BridgeAction::kNone: break;
  }
}

// Has to run after set_up: which sources exist, and how many ports there are, is decided once
// here. Descriptors are given as functions because the device can be closed and opened again while
// the daemon runs, and the loop must see the present one.
void Service::add_sources() {
  loop_.add_descriptor([this] { return watch_->fd(); }, nullptr,
                       [this](short revents, int64_t) {
                         if (revents & POLLIN) read_watch();
                       });
  loop_.add_descriptor(
      [this] { return device_->fd(); },
      [this] { return device_->output_waiting(); },
      [this](short revents, int64_t now) { device_ready(revents, now); });
  if (mqtt_)
    loop_.add_descriptor([this] { return mqtt_->fd(); },
                         [this] { return mqtt_->wants_write(); },
                         [this](short revents, int64_t now) {
                           if (revents & (POLLIN | POLLHUP | POLLERR))
                             mqtt_->readable(now);
                           // Reading may have closed the connection, so the descriptor is looked
                           // at again before writing.
                           if ((revents & POLLOUT) && mqtt_->fd() >= 0)
                             mqtt_->writable(now);
                         });
  for (size_t i = 0; i < ports_.size(); ++i)
    loop_.add_descriptor([this, i] { return ports_[i]->fd(); },
                         [this, i] { return ports_[i]->output_pending(); },
                         [this, i](short revents, int64_t now) {
                           if (revents & POLLOUT) ports_[i]->flush();
                           if (revents & POLLIN) read_port(i, now);
                         });
  if (schedule_select_)
    loop_.add_descriptor([this] { return schedule_select_->fd(); }, nullptr,
                         [this](short, int64_t now) {
                           schedule_select_->readable(now, wall_ms_());
                         });
  add_timers();
}

// Each timer is a pair: when it is due, with -1 for not at all, and what to do then. The due times
// are computed from present state, so nothing has to be cancelled when a connection drops or a
// device closes.
void Service::add_timers() {
  // A device a write found stalled or failed is taken as gone at once.
  loop_.add_timer(
      [this] { return device_failure_.empty() ? int64_t(-1) : now_ms(); },
      [this](int64_t now) { device_failed(now); });
  loop_.add_timer([this] { return queue_->next_deadline_ms(); },
                  [this](int64_t now) { queue_->advance(now); });
  loop_.add_timer([this] { return upkeep_.next_deadline_ms(); },
                  [this](int64_t now) { upkeep_due(now); });
  if (mqtt_)
    loop_.add_timer([this] { return mqtt_->next_deadline_ms(); },
                    [this](int64_t now) { mqtt_->advance(now); });
  if (bridge_)
    loop_.add_timer(
        [this] {
          // Off while disconnected, since nothing can come back then; mqtt_connected sets a new
          // deadline on the next connection.
          return mqtt_->connected() && bridge_->reading_back()
                     ? read_back_deadline_ms_
                     : int64_t(-1);
        },
        [this](int64_t) { read_back_ended(); });
  if (bridge_)
    loop_.add_timer([this] { return rediscovery_.next_deadline_ms(); },
                    [this](int64_t now) {
                      if (rediscovery_.due(now)) publish_all();
                    });
  // The week's image starts today: at midnight it starts a day later.
  if (bridge_)
    loop_.add_timer([this] { return week_midnight_ms(); },
                    [this](int64_t) { publish_week(false); });
  // The schedule select's run (its bounds) and its daily refresh.
  if (schedule_select_)
    loop_.add_timer(
        [this] { return schedule_select_->next_due_ms(now_ms(), wall_ms_()); },
        [this](int64_t now) { schedule_select_->due(now, wall_ms_()); });
}

void Service::device_failed(int64_t now_ms) {
  std::string why = std::move(device_failure_);
  // A moved-from string need not be empty. Without the clear the timer could stay due and fire in
  // each turn.
  device_failure_.clear();
  // The device may already have been taken as gone by a read in the same turn; then there is
  // nothing left to close.
  if (device_->is_open()) device_lost(why, now_ms);
}

void Service::upkeep_due(int64_t now_ms) {
  // Opening goes first, so that a device opened in this call can get its first requests in the
  // loop below.
  if (upkeep_.open_due(now_ms)) open_device(now_ms);
  while (BoxUpkeep::Ask ask = upkeep_.ask(now_ms, wall_ms_(), queue_->idle()))
    if (!submit_own(ask)) upkeep_.put_off(ask.kind, now_ms);
  if (upkeep_.schedule_check_due(now_ms) && bridge_) publish_schedule(false);
}

void Service::read_back_ended() {
  std::string line;
  // The bridge goes on with what did come back. From here reading_back should no longer hold this
  // timer due, and discovery goes out as after a full read-back.
  std::vector<Publish> discovery = bridge_->settle(line);
  log("mqtt: what the broker retained did not all come back in " +
      std::to_string(kReadBackMs / 1000) + " s; discovery sent");
  settled(discovery, line);
}

void Service::read_signal(int signal_fd, bool& stop) {
  signalfd_siginfo info;
  // One signal is taken per call; others still pending keep the descriptor readable for the next
  // turn. A short or failed read is no signal and is passed over.
  if (::read(signal_fd, &info, sizeof info) != ssize_t(sizeof info)) return;
  // HUP from logrotate: the log file anew, under its name; and the
  // schedule folder's options read again.
  if (info.ssi_signo == SIGHUP) {
    log_.reopen();
    reread_schedules();
  } else {
    stop = true;
  }
}

void Service::device_ready(short revents, int64_t now) {
  if (!device_->is_open()) return;
  if (revents & POLLIN) read_device(now);
  // The device is tested again after each step because read_device can close it on a hang-up or an
  // error.
  if (device_->is_open() && (revents & POLLOUT)) write_device();
  // While there is input, a hang-up waits, so that the box's last bytes are read first; a later
  // read of 0, or a poll without input, then ends the device.
  if (device_->is_open() && (revents & (POLLHUP | POLLERR | POLLNVAL)) &&
      !(revents & POLLIN))
    device_lost("hung up", now);
}

bool Service::start(std::string& error) {
  if (!set_up(error)) return false;
  log(std::string("cp290d ") + kVersion + " on " + command_line_.device);
  // Comes after set_up, as the sources are chosen by what set_up has made.
  add_sources();
  return true;
}

int Service::run() {
  // The signals arrive as bytes on a descriptor of the poll loop: INT and
  // TERM stop, HUP reopens the log.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, sig);
  // Blocked before the signalfd is made: an unblocked SIGTERM would still take its default action
  // and end the process without the goodbye to the broker.
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  int signal_fd = signalfd(-1, &stopping, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) {
    // Blocked and never read, SIGTERM would leave only SIGKILL.
    std::fprintf(stderr, "cp290d: cannot take signals: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // A write to a connection the other side has closed then returns an error instead of killing the
  // daemon.
  signal(SIGPIPE, SIG_IGN);

  bool stop = false;
  // The handler holds a reference to the local stop, so the loop must not turn again after run has
  // returned.
  loop_.add_descriptor([signal_fd] { return signal_fd; }, nullptr,
                       [this, signal_fd, &stop](short revents, int64_t) {
                         if (revents & POLLIN) read_signal(signal_fd, stop);
                       });
  std::string error;
  if (!start(error)) {
    std::fprintf(stderr, "cp290d: %s\n", error.c_str());
    ::close(signal_fd);
    return 1;
  }
  while (!stop) loop_.turn();
  log("stopping");
  // A stop by signal announces the bridge as offline itself. This needs the link still open, so it
  // comes before anything is torn down.
  if (mqtt_)
    mqtt_->stop(Publish{bridge_->bridge_availability_topic(), "offline"}, 1000);
  ::close(signal_fd);
  return 0;
}

}  // namespace cp290d
