// The schedule select with real processes: cp290sim behind cp290d, a
// mosquitto broker on loopback, KORVAND run by cp290d on its own port,
// BRESTOL on another port to read the box back, and the oracle judging
// what the select claims against the box's log.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cp290d_process.h"
#include "tests/support/ha_discovery.h"
#include "tests/support/harness.h"
#include "tests/support/host_clock.h"
#include "tests/support/line_oracle.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

// One timer event, every day, normal mode: as the event file writes it,
// as the box logs it, and as BRESTOL writes it back (blanks collapsed).
struct Event {
  char house;
  int unit;
  const char* function;  // on, off, dim
  const char* time;      // hh:mm
  int level;
  std::string file_line() const {
    return std::string("house ") + char(house + 32) + " unit " +
           std::to_string(unit) + " " + function + " " + time +
           (level ? " level " + std::to_string(level) : "") +
           " normal everyday\n";
  }
  std::string logged(int slot) const {
    return "slot " + std::to_string(slot) +
           " normal days=every day hour=" + time + " house " + house +
           " units " + std::to_string(unit) + " " + function + " level " +
           std::to_string(level);
  }
  std::string uploaded() const {
    return std::string("House ") + house + " units(" + std::to_string(unit) +
           ") " + function + " (" + time + ")" +
           (level ? " level(" + std::to_string(level) + ")" : "") +
           " normal everyday";
  }
};

using Schedule = std::vector<Event>;
const Schedule kHome = {{'A', 1, "on", "06:00", 0},
                        {'A', 1, "off", "07:15", 0},
                        {'B', 2, "dim", "08:30", 5}};
const Schedule kAway = {{'C', 3, "on", "19:00", 0},
                        {'C', 3, "off", "23:00", 0},
                        {'A', 1, "on", "07:00", 0}};
const Schedule kWinter = {{'A', 1, "dim", "17:00", 3},
                          {'D', 4, "on", "18:30", 0},
                          {'D', 4, "off", "22:45", 0}};

std::string file_text(const Schedule& events) {
  std::string text = "; written for the schedule select's test\n";
  for (const Event& e : events) text += e.file_line();
  return text;
}

// BRESTOL's file as "House X units(...) ..." lines, blanks collapsed.
std::vector<std::string> uploaded_events(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(file);
  std::string house;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("House ")) house = line;
    if (!line.starts_with("units(")) continue;
    std::istringstream words(line);
    std::string collapsed = house, word;
    while (words >> word) collapsed += " " + word;
    out.push_back(collapsed);
  }
  return out;
}

std::vector<std::string> expected_upload(const Schedule& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.uploaded());
  return out;
}

// The last payload of topic the subscriber saw.
std::string last_payload(const Subscriber& watch, const std::string& topic) {
  std::string text = watch.text(), start = "\n" + topic + " ";
  text = "\n" + text;
  size_t at = text.rfind(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return text.substr(at, text.find('\n', at) - at);
}

struct Rig {
  TempDir dir;
  std::string folder = dir.file("schedules");
  Broker broker;
  std::unique_ptr<Subscriber> watch, raw;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Cp290dProcess> daemon;
  std::string config;

  Rig() {
    mkdir(folder.c_str(), 0755);
    config = "A1 = Porch lamp\nschedules = " + folder + "\n";
  }
  void schedule(const std::string& name, const std::string& text,
                mode_t mode = 0644) {
    std::string path = dir.write("schedules/" + name + ".evt", text);
    chmod(path.c_str(), mode);
  }
  bool start(const std::vector<std::string>& env = {}) {
    if (!broker.start()) return false;
    watch = std::make_unique<Subscriber>(broker);
    raw = std::make_unique<Subscriber>(broker, true);
    sim = std::make_unique<Simulator>(
        std::vector<std::string>{"--start", "Mon 00:00:01"},
        dir.file("box.state"));
    return sim->ok() && start_daemon(env);
  }
  bool start_daemon(std::vector<std::string> env = {}) {
    if (daemon) daemon->process().stop(SIGTERM);
    std::string conf = dir.write("cp290d.conf", config);
    chmod(conf.c_str(), 0600);
    env.push_back("CP290D_KORVAND=" + korvand());
    daemon = std::make_unique<Cp290dProcess>(
        std::vector<std::string>{"--device", sim->device(), "--port",
                                 dir.file("a"), "--port", dir.file("b"),
                                 "--heartbeat", "0", "--mqtt", broker.address(),
                                 "--config", conf},
        env);
    return daemon->wait_for_log("mqtt: discovery sent", 8000);
  }
  // The build's korvand; under an emulator a script that runs it there,
  // as cp290d executes it directly.
  std::string korvand() const {
    std::string program = bin_dir() + "/korvand";
    if (emulator().empty()) return program;
    std::string script = dir.write(
        "korvand", "#!/bin/sh\nexec " + shell_command(program) + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    return script;
  }
  RunOptions on(const std::string& port) const {
    RunOptions options;
    options.device = dir.file(port);
    options.fake_time = "2026-06-22 00:00:05";
    options.timeout_ms = 40000;
    return options;
  }
  // Selects option and waits for the last-update sensor's next word on it.
  std::string select(const std::string& option) {
    int before = watch->count("cp290/schedule/last_update ");
    EXPECT_TRUE(mqtt_publish(broker, "cp290/schedule/set", option));
    EXPECT_TRUE(
        watch->wait_for("cp290/schedule/last_update ", 30000, before + 1))
        << daemon->log();
    return last_payload(*watch, "cp290/schedule/last_update/attributes");
  }
  std::vector<std::string> box_now() {
    std::string file = dir.file("up.evt");
    unlink(file.c_str());
    RunResult r = run_program("brestol", {"-q", file}, on("a"));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return uploaded_events(read_file(file));
  }
  // The oracle's word on a schedule's events being in the box's slots.
  void judge(const Schedule& events, const std::string& who,
             LineOracle::Span when) {
    LineOracle oracle;
    for (size_t slot = 0; slot < events.size(); ++slot)
      oracle.claim(LineOracle::kEventSent, events[slot].logged(int(slot)), who,
                   when);
    for (const std::string& wrong : oracle.judge(sim->log(), daemon->log()))
      ADD_FAILURE() << wrong;
  }
};

TEST(ScheduleE2e, EachFileInTurnAndWhatIsRefused) {
  Rig rig;
  rig.schedule("home", file_text(kHome));
  rig.schedule("away", file_text(kAway));
  rig.schedule("winter", file_text(kWinter));
  rig.schedule("broken",
               "house a unit 1 on 06:00 normal everyday\n"
               "bogus word\n");
  rig.schedule("open", file_text(kHome), 0666);
  ASSERT_TRUE(rig.start()) << (rig.daemon ? rig.daemon->log() : "");
  Subscriber& watch = *rig.watch;
  ASSERT_TRUE(watch.wait_for("homeassistant/device/cp290/config "));
  std::string device = last_payload(watch, "homeassistant/device/cp290/config");
  for (const char* part :
       {"\"schedule\":{\"platform\":\"select\",\"name\":\"Schedule\","
        "\"unique_id\":\"cp290_schedule\",\"command_topic\":"
        "\"cp290/schedule/set\",\"state_topic\":\"cp290/schedule/state\","
        "\"json_attributes_topic\":\"cp290/schedule/attributes\"",
        "\"options\":[\"away\",\"broken\",\"home\",\"open\",\"winter\"]",
        "\"last_schedule_update\":{\"platform\":\"sensor\",\"name\":\"Last "
        "schedule update\"",
        "\"state_topic\":\"cp290/schedule/last_update\","
        "\"json_attributes_topic\":\"cp290/schedule/last_update/attributes\","
        "\"device_class\":\"timestamp\""})
    EXPECT_NE(device.find(part), std::string::npos) << part << "\n" << device;

  for (const auto& [name, events] :
       {std::pair<const char*, const Schedule&>{"home", kHome},
        {"away", kAway},
        {"winter", kWinter}}) {
    LineOracle::Span when{host_ms(), 0};
    std::string result = rig.select(name);
    when.end_ms = host_ms();
    EXPECT_NE(
        result.find(std::string("\"file\":\"") + name + "\",\"exit_code\":0,"),
        std::string::npos)
        << result;
    EXPECT_NE(result.find("\"events\":3,"), std::string::npos) << result;
    EXPECT_NE(result.find("\"verified\":true"), std::string::npos) << result;
    EXPECT_TRUE(watch.wait_for(std::string("cp290/schedule/state ") + name))
        << watch.text();
    EXPECT_EQ(rig.box_now(), expected_upload(events)) << name;
    rig.judge(events, std::string("the select's ") + name, when);
  }
  EXPECT_TRUE(rig.daemon->wait_for_log("korvand: opened"));
  EXPECT_TRUE(rig.daemon->wait_for_log("korvand: closed", 5000, 3));

  // A line error: KORVAND's words in the sensor, the state stays, and
  // nothing goes to the box.
  const std::string box_winter = rig.sim->log();
  std::string result = rig.select("broken");
  EXPECT_NE(result.find("\"exit_code\":4,\"result\":\"exit 4: line errors in "
                        "the event file (korvand -n); nothing sent to the "
                        "box\""),
            std::string::npos)
      << result;
  EXPECT_EQ(rig.sim->log(), box_winter);
  EXPECT_NE(
      result.find("** Unrecognized keyword or unmatched parameter ignored."),
      std::string::npos)
      << result;
  EXPECT_EQ(last_payload(watch, "cp290/schedule/state"), "winter");
  EXPECT_TRUE(rig.daemon->wait_for_log("the state stays winter"));

  // Refused: nothing goes to the box for them.
  const std::string box_before = rig.sim->log();
  for (const char* payload :
       {"nosuch", "../schedules/home", "/etc/passwd", "home.evt", "open"})
    ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/schedule/set", payload));
  EXPECT_TRUE(rig.daemon->wait_for_log("open.evt: other users can write it"))
      << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log("nothing sent to the box", 5000, 5))
      << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "'../schedules/home' is a path, not one of the options"));
  usleep(300 * 1000);
  EXPECT_EQ(rig.sim->log(), box_before);
  EXPECT_EQ(rig.daemon->log().find("bringing the box to open"),
            std::string::npos);

  // A retained selection is no selection; the state is read back at start.
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/schedule/set", "home", true));
  ASSERT_TRUE(rig.start_daemon()) << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log("schedule: state read back: winter"))
      << rig.daemon->log();
  EXPECT_TRUE(
      rig.daemon->wait_for_log("cp290/schedule/set: retained command "
                               "ignored"))
      << rig.daemon->log();
  EXPECT_EQ(rig.daemon->log().find("bringing the box to"), std::string::npos);
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/schedule/set", "", true));

  // A new file, and SIGHUP: discovery again with it.
  int discoveries = watch.count("homeassistant/device/cp290/config ");
  rig.schedule("spring", file_text(kHome));
  kill(rig.daemon->process().pid(), SIGHUP);
  EXPECT_TRUE(watch.wait_for("homeassistant/device/cp290/config ", 5000,
                             discoveries + 1));
  EXPECT_NE(last_payload(watch, "homeassistant/device/cp290/config")
                .find("\"options\":[\"away\",\"broken\",\"home\",\"open\","
                      "\"spring\",\"winter\"]"),
            std::string::npos);

  // As Home Assistant takes it all: the select loaded, every state an option.
  HaDiscovery model;
  model.replay(rig.raw->text());
  EXPECT_TRUE(model.loaded().count("select cp290_schedule"));
  EXPECT_TRUE(model.loaded().count("sensor cp290_last_schedule_update"));
  for (const std::string& e : model.errors()) ADD_FAILURE() << e;
}

// KORVAND run by the select shares the line with a program on another
// port: both bring the box to the same events, and both say so truly.
TEST(ScheduleE2e, ASelectionWhileAProgramDownloadsOnAnotherPort) {
  Rig rig;
  rig.schedule("home", file_text(kHome));
  ASSERT_TRUE(rig.start()) << (rig.daemon ? rig.daemon->log() : "");
  std::string copy = rig.dir.write("home-copy.evt", file_text(kHome));
  LineOracle::Span when{host_ms(), 0};
  auto program = std::async(std::launch::async, [&] {
    return run_program("korvand", {copy}, rig.on("b"));
  });
  std::string result = rig.select("home");
  RunResult r = program.get();
  when.end_ms = host_ms();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(result.find("\"exit_code\":0,"), std::string::npos) << result;
  // Both on the line at once: the daemon saw each program's requests.
  EXPECT_TRUE(rig.daemon->wait_for_log("b: opened"));
  EXPECT_EQ(rig.box_now(), expected_upload(kHome));
  rig.judge(kHome, "korvand on b", when);
  rig.judge(kHome, "the select", when);
}

// refresh = hh:mm: the selected file again every day at that time.
TEST(ScheduleE2e, TheDailyRefreshAppliesTheSelectedFileAgain) {
  Rig rig;
  rig.schedule("home", file_text(kHome));
  rig.config += "refresh = 03:30\n";
  ASSERT_TRUE(rig.start({"X10_FAKE_TIME=2026-06-22 03:29:50"}))
      << (rig.daemon ? rig.daemon->log() : "");
  rig.select("home");
  ASSERT_TRUE(rig.watch->wait_for("cp290/schedule/state home"));
  EXPECT_TRUE(
      rig.daemon->wait_for_log("daily refresh (03:30): home again", 15000))
      << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log("the box is brought to home", 10000, 2))
      << rig.daemon->log();
}

}  // namespace
}  // namespace x10test
