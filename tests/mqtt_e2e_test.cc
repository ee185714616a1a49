// cp290d's bridge with a real broker: mosquitto started by the test on
// 127.0.0.1 and a free port, cp290sim behind cp290d, and the broker's own
// command-line clients in Home Assistant's place.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/cp290d_process.h"
#include "tests/support/ha_discovery.h"
#include "tests/support/harness.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

// The box (slot 3: every day at 07:46, house J unit 4 on) at ten times
// real speed, twenty box seconds before the event; and the bridge's units.
struct Rig {
  TempDir dir;
  Broker broker;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Subscriber> watch;
  std::unique_ptr<Cp290dProcess> daemon;
  std::vector<std::string> sim_extra;
  std::vector<std::string> daemon_env;
  std::string config = "A1 = Porch lamp\nJ4 = Water heater, switch\n";

  bool start_broker() {
    if (!watch && !broker.start()) return false;
    if (!watch) watch = std::make_unique<Subscriber>(broker);
    return true;
  }
  bool start(std::vector<std::string> extra = {}) {
    if (!start_broker()) return false;
    std::string state =
        dir.write("box.state", "base A\nslot 3 08 7F 07 2E 10 00 F0 02\n");
    std::vector<std::string> sim_args = {"--start", "Tue 07:45:40", "--speed",
                                         "10"};
    sim_args.insert(sim_args.end(), sim_extra.begin(), sim_extra.end());
    sim = std::make_unique<Simulator>(sim_args, state);
    return sim->ok() && start_daemon(extra);
  }
  // cp290d (again) with the configuration as it is now.
  bool start_daemon(std::vector<std::string> extra = {}) {
    if (daemon) daemon->process().stop(SIGTERM);
    std::vector<std::string> args = {
        "--device",       sim->device(), "--mqtt",
        broker.address(), "--config",    dir.write("cp290d.conf", config)};
    args.insert(args.end(), extra.begin(), extra.end());
    daemon = std::make_unique<Cp290dProcess>(args, daemon_env);
    return daemon->wait_for_log("mqtt: connected");
  }
};

const char kDeviceConfig[] = "homeassistant/device/cp290/config ";

// The last payload of topic the subscriber saw.
std::string last_payload(const Subscriber& watch, const std::string& topic) {
  std::string text = watch.text(), start = topic + " ";
  size_t at = text.rfind(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return text.substr(at, text.find('\n', at) - at);
}

TEST(MqttE2e, DiscoveryCommandsAndStatesFromTheBox) {
  Rig rig;
  ASSERT_TRUE(rig.start()) << (rig.daemon
                                   ? rig.daemon->log() + rig.daemon->err()
                                   : "");
  Subscriber& watch = *rig.watch;
  ASSERT_TRUE(watch.wait_for("cp290/box/availability online")) << watch.text();
  EXPECT_EQ(watch.count("cp290/bridge/availability online"), 1);
  ASSERT_TRUE(watch.wait_for(kDeviceConfig)) << watch.text();
  EXPECT_EQ(watch.count(kDeviceConfig), 1);
  std::string device = last_payload(watch, "homeassistant/device/cp290/config");
  for (
      const char* part :
      {"\"a1\":{\"platform\":\"light\",\"name\":\"Porch lamp\"",
       "\"unique_id\":\"cp290_a1\"", "\"command_topic\":\"cp290/a1/set\"",
       "\"schema\":\"json\"", "\"brightness\":true",
       "\"flash\":false,\"transition\":false",
       "\"j4\":{\"platform\":\"switch\"",
       "\"set_clock\":{\"platform\":\"button\"",
       "\"clock_drift\":{\"platform\":\"sensor\"",
       "{\"topic\":\"cp290/bridge/availability\"},{\"topic\":\"cp290/box/availability\"}",
       "\"device\":{\"identifiers\":[\"cp290\"]",
       "\"origin\":{\"name\":\"cp290d\""})
    EXPECT_NE(device.find(part), std::string::npos) << part << "\n" << device;
  EXPECT_TRUE(watch.wait_for("cp290/box/drift ")) << watch.text();

  // The timer event fires in the box: its report becomes the switch's state.
  EXPECT_TRUE(watch.wait_for("cp290/j4/state ON", 6000))
      << watch.text() << rig.sim->log();

  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/a1/set", "{\"state\":\"ON\"}"));
  EXPECT_TRUE(rig.sim->wait_for_log("16 x FF, 01 02 60 00 80 E2"))
      << rig.sim->log();
  EXPECT_TRUE(
      watch.wait_for("cp290/a1/state {\"state\":\"ON\",\"brightness\":255}"))
      << watch.text();
  // Brightness 136 is level 7 of the box's sixteen.
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/a1/set",
                           "{\"state\":\"ON\",\"brightness\":136}"));
  EXPECT_TRUE(rig.sim->wait_for_log("16 x FF, 01 75 60 00 80 55"))
      << rig.sim->log();
  EXPECT_TRUE(rig.sim->wait_for_log("power line: house A units 1 dim level 7"));
  EXPECT_TRUE(
      watch.wait_for("cp290/a1/state {\"state\":\"ON\",\"brightness\":136}"))
      << watch.text();

  // A command for no configured unit is dropped, and said so.
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/z9/set", "ON"));
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "mqtt: cp290/z9/set: no such unit: command dropped"))
      << rig.daemon->log();

  // Home Assistant's birth message: everything is announced again.
  ASSERT_TRUE(mqtt_publish(rig.broker, "homeassistant/status", "online"));
  EXPECT_TRUE(watch.wait_for(kDeviceConfig, 5000, 2)) << watch.text();
  EXPECT_TRUE(watch.wait_for(
      "cp290/a1/state {\"state\":\"ON\",\"brightness\":136}", 5000, 2));
}

// The clock button sets the box on the host's second 0: its minute then
// turns with the host's, and the drift reads 0 also after that (set at the
// press, 00:25:56 became 00:25:00, and the drift -60 once the minute turned).
TEST(MqttE2e, ClockButtonSetsTheBoxOnTheHostsSecondZero) {
  Rig rig;
  rig.sim_extra = {"--speed", "1", "--start", "Tue 07:40",
                   "--pace"};  // a real box's timing
  rig.daemon_env = {"X10_FAKE_TIME=2026-06-23 07:45:55"};  // a Tuesday
  ASSERT_TRUE(rig.start({"--heartbeat", "1"}))
      << (rig.daemon ? rig.daemon->log() : "");
  Subscriber& watch = *rig.watch;
  ASSERT_TRUE(watch.wait_for("cp290/box/drift -300")) << watch.text();
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/clock/set", "PRESS"));
  EXPECT_TRUE(rig.daemon->wait_for_log("mqtt: box clock to be set at 07:46:00"))
      << rig.daemon->log();
  ASSERT_TRUE(
      rig.sim->wait_for_log("request 2: set clock 07:46 day Tue", 10000))
      << rig.sim->log();
  EXPECT_TRUE(watch.wait_for("cp290/box/drift 0")) << watch.text();
  // Two heartbeats more, in the minute the set began (the table read put off
  // while the set waited may come between).
  int drifts = watch.count("cp290/box/drift ");
  EXPECT_TRUE(watch.wait_for("cp290/box/drift ", 10000, drifts + 2))
      << watch.text();
  EXPECT_EQ(last_payload(watch, "cp290/box/drift"), "0") << watch.text();
  EXPECT_EQ(watch.count("cp290/box/drift -60"), 0) << watch.text();
  EXPECT_EQ(watch.count("cp290/box/drift 60\n"), 0) << watch.text();
}

// A program's exchange still on the line at second 0 would have the box set
// seconds late (07:46 at 07:46:02, and the drift -60 in the first seconds of
// each minute): the set goes at the next second 0 instead.
TEST(MqttE2e, ClockButtonWaitsAMinuteWhenTheLineIsBusyAtSecondZero) {
  Rig rig;
  // Request 1 is the table read; a program's request 2 holds the line 6 s.
  rig.sim_extra = {"--speed",   "1",       "--start",
                   "Tue 07:40", "--fault", "delay=6000@2"};
  rig.daemon_env = {"X10_FAKE_TIME=2026-06-23 07:45:52"};  // second 0 in 8 s
  std::string port = rig.dir.file("a");
  ASSERT_TRUE(rig.start(
      {"--port", port, "--heartbeat", "0", "--reply-timeout", "8000"}))
      << (rig.daemon ? rig.daemon->log() : "");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.daemon->wait_for_log("event table read"))
      << rig.daemon->log();
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/clock/set", "PRESS"));
  ASSERT_TRUE(rig.daemon->wait_for_log("mqtt: box clock to be set at 07:46:00"))
      << rig.daemon->log();
  std::this_thread::sleep_until(started + std::chrono::milliseconds(4500));
  PtyClient program(port);
  ASSERT_TRUE(program.ok());
  ASSERT_TRUE(program.send(request_frame(4, {})));
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "mqtt: the line is busy at second 0: box clock to be set at 07:47:00",
      8000))
      << rig.daemon->log();
  ASSERT_TRUE(rig.daemon->wait_for_log("a: reply status", 8000))
      << rig.daemon->log();
  usleep(300000);
  EXPECT_EQ(rig.sim->log().find("set clock 07:46"), std::string::npos)
      << rig.sim->log();
}

TEST(MqttE2e, AvailabilityFollowsTheBoxAndTheBridge) {
  Rig rig;
  ASSERT_TRUE(rig.start({"--heartbeat", "1", "--heartbeat-failures", "2",
                         "--reply-timeout", "300"}));
  Subscriber& watch = *rig.watch;
  ASSERT_TRUE(watch.wait_for("cp290/box/availability online")) << watch.text();
  // Nothing is said of the box until the first heartbeat has its answer.
  EXPECT_EQ(watch.count("cp290/box/availability offline"), 0) << watch.text();
  kill(rig.sim->pid(), SIGSTOP);  // the box stops answering
  EXPECT_TRUE(watch.wait_for("cp290/box/availability offline", 6000))
      << rig.daemon->log();
  kill(rig.sim->pid(), SIGCONT);
  EXPECT_TRUE(watch.wait_for("cp290/box/availability online", 6000, 2))
      << rig.daemon->log();
  rig.daemon->process().stop(
      SIGKILL);  // the broker says so for it: its last will
  EXPECT_TRUE(watch.wait_for("cp290/bridge/availability offline", 5000))
      << watch.text();
}

TEST(MqttE2e, BrokerRestartGetsEverythingPublishedAgain) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.watch->wait_for("cp290/box/availability online"));
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/a1/set", "OFF"));
  ASSERT_TRUE(rig.watch->wait_for("cp290/a1/state {\"state\":\"OFF\"}"));

  rig.watch.reset();
  rig.broker.stop();  // and with it all it retained
  ASSERT_TRUE(rig.daemon->wait_for_log("mqtt: connection lost"));
  ASSERT_TRUE(rig.broker.start());
  Subscriber fresh(rig.broker);
  EXPECT_TRUE(fresh.wait_for("cp290/a1/state {\"state\":\"OFF\"}", 8000))
      << rig.daemon->log();
  EXPECT_TRUE(fresh.wait_for(kDeviceConfig));
  EXPECT_TRUE(fresh.wait_for("cp290/bridge/availability online"));
  EXPECT_TRUE(fresh.wait_for("cp290/box/availability online"));
  // Commands work again.
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/j4/set", "ON"));
  EXPECT_TRUE(rig.sim->wait_for_log("16 x FF, 01 02 F0 00 10 02"))
      << rig.sim->log();
}

// What an earlier run left on the broker, read back at the start: a
// retained command is not obeyed, a state is kept, per-entity discovery is
// migrated, a unit taken out of the configuration is removed; and the box's
// availability does not flap.
TEST(MqttE2e, RestartsKeepStatesRemoveGhostsAndObeyNoRetainedCommand) {
  Rig rig;
  ASSERT_TRUE(rig.start_broker());
  // An older cp290d's per-entity discovery, and a retained command.
  ASSERT_TRUE(
      mqtt_publish(rig.broker, "homeassistant/light/cp290_a1/config",
                   "{\"name\":\"Porch lamp\",\"unique_id\":\"cp290_a1\","
                   "\"origin\":{\"name\":\"cp290d\",\"sw_version\":\"3.00\"}}",
                   true));
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/j4/set", "ON", true));
  rig.config = "A1 = Porch lamp\nJ4 = Water heater, switch\nB2 = Desk\n";
  ASSERT_TRUE(rig.start()) << (rig.daemon
                                   ? rig.daemon->log() + rig.daemon->err()
                                   : rig.sim->error());
  Subscriber& watch = *rig.watch;
  EXPECT_TRUE(
      rig.daemon->wait_for_log("mqtt: cp290/j4/set: retained command ignored"))
      << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "mqtt: homeassistant/light/cp290_a1/config: migrated to the device payload"));
  EXPECT_TRUE(watch.wait_for(
      "homeassistant/light/cp290_a1/config {\"migrate_discovery\":true}"));
  ASSERT_TRUE(watch.wait_for("cp290/box/availability online")) << watch.text();
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/a1/set",
                           "{\"state\":\"ON\",\"brightness\":120}"));
  ASSERT_TRUE(
      watch.wait_for("cp290/a1/state {\"state\":\"ON\",\"brightness\":120}"))
      << watch.text();
  ASSERT_TRUE(watch.wait_for("cp290/b2/next/attributes ")) << watch.text();

  // Restarted without B2.
  rig.config = "A1 = Porch lamp\nJ4 = Water heater, switch\n";
  ASSERT_TRUE(rig.start_daemon());
  EXPECT_TRUE(rig.daemon->wait_for_log("a1: state read back"))
      << rig.daemon->log();
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "removed from Home Assistant, no longer configured: b2"))
      << rig.daemon->log();
  EXPECT_TRUE(
      rig.daemon->wait_for_log("cp290/b2/next/attributes: no such unit"))
      << rig.daemon->log();
  // What a Home Assistant starting now finds on the broker.
  Subscriber fresh(rig.broker);
  ASSERT_TRUE(fresh.wait_for(kDeviceConfig));
  std::string device = last_payload(fresh, "homeassistant/device/cp290/config");
  EXPECT_EQ(device.find("\"b2\""), std::string::npos) << device;
  EXPECT_TRUE(fresh.wait_for(
      "cp290/bridge/removed {\"b2\":\"light\",\"b2_next\":\"sensor\"}"))
      << fresh.text();
  EXPECT_NE(device.find("\"a1\":{\"platform\":\"light\",\"name\""),
            std::string::npos);
  EXPECT_EQ(fresh.count("homeassistant/light/cp290_a1/config"), 0)
      << fresh.text();
  // Brightness survives: a plain ON shows 120, not 255.
  ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/a1/set", "{\"state\":\"ON\"}"));
  EXPECT_TRUE(fresh.wait_for(
      "cp290/a1/state {\"state\":\"ON\",\"brightness\":120}", 5000, 2))
      << fresh.text();
  EXPECT_TRUE(fresh.wait_for("cp290/box/drift ")) << fresh.text();
  // Nor anything of B2's (its next switching was kept too).
  Subscriber later(rig.broker);
  ASSERT_TRUE(later.wait_for(kDeviceConfig));
  EXPECT_EQ(later.count("cp290/b2/"), 0) << later.text();
  EXPECT_EQ(later.count("\"b2\""), 1) << later.text();  // the list only

  // The box was never sent J4 ON, and was never offline.
  EXPECT_EQ(rig.sim->log().find("01 02 F0 00 10 02"), std::string::npos)
      << rig.sim->log();
  EXPECT_EQ(watch.count("cp290/box/availability offline"), 0) << watch.text();
  EXPECT_EQ(fresh.count("cp290/box/availability offline"), 0) << fresh.text();
}

// The entities Home Assistant is to have for units ("a1" a light, "j4 switch"
// a switch), as "platform unique_id".
std::set<std::string> entities_of(const std::vector<std::string>& units) {
  std::set<std::string> all{"button cp290_set_clock", "sensor cp290_free_slots",
                            "sensor cp290_clock_drift", "image cp290_week"};
  for (const std::string& unit : units) {
    std::string key = unit.substr(0, unit.find(' '));
    all.insert((unit.ends_with(" switch") ? "switch cp290_" : "light cp290_") +
               key);
    all.insert("sensor cp290_" + key + "_next");
  }
  return all;
}

// What a subscriber has seen, once it has stopped growing (3 s at most).
std::string settled_text(const Subscriber& ha) {
  std::string text = ha.text();
  for (int i = 0; i < 30; ++i) {
    usleep(150000);
    std::string now = ha.text();
    if (now == text && i > 1) break;
    text = now;
  }
  return text;
}

// Each step of a bridge's life, replayed through the model of Home
// Assistant's discovery under both readings of a component left out: each
// ends with every entity loaded once, none refused, every state readable,
// and no registry entry of a configured entity ever made twice (its entity
// id, area and history lost on the way).
TEST(MqttE2e, HomeAssistantEndsWithEveryEntityOnceThroughTheLifecycle) {
  Rig rig;
  ASSERT_TRUE(rig.start_broker());
  Subscriber ha(rig.broker, true);  // a Home Assistant running throughout
  struct Step {
    const char* what;
    std::string config;
    std::vector<std::string> units;
  } steps[] = {
      {"first start",
       "discovery_form = entity\nA1 = Porch lamp\nJ4 = Water heater\nB2 = Desk\n",
       {"a1", "j4", "b2"}},
      {"restart",
       "discovery_form = entity\nA1 = Porch lamp\nJ4 = Water heater\nB2 = Desk\n",
       {"a1", "j4", "b2"}},
      {"to the device payload",
       "A1 = Porch lamp\nJ4 = Water heater\nB2 = Desk\n",
       {"a1", "j4", "b2"}},
      {"restart",
       "A1 = Porch lamp\nJ4 = Water heater\nB2 = Desk\n",
       {"a1", "j4", "b2"}},
      {"B2 removed, J4 a switch",
       "A1 = Porch lamp\nJ4 = Water heater, switch\n",
       {"a1", "j4 switch"}},
      {"restart",
       "A1 = Porch lamp\nJ4 = Water heater, switch\n",
       {"a1", "j4 switch"}},
      {"back to one payload each",
       "discovery_form = entity\nA1 = Porch lamp\nJ4 = Water heater, switch\n",
       {"a1", "j4 switch"}},
      {"to the device payload again",
       "A1 = Porch lamp\nJ4 = Water heater, switch\n",
       {"a1", "j4 switch"}},
  };
  bool first = true;
  for (const Step& step : steps) {
    rig.config = step.config;
    if (first) {
      ASSERT_TRUE(rig.start()) << step.what;
      first = false;
    } else {
      ASSERT_TRUE(rig.start_daemon()) << step.what;
    }
    ASSERT_TRUE(rig.daemon->wait_for_log("mqtt: discovery sent"))
        << step.what << "\n"
        << rig.daemon->log();
    if (std::string(step.what) == "first start") {
      // J4 as a light, its state in a light's form.
      ASSERT_TRUE(mqtt_publish(rig.broker, "cp290/j4/set",
                               "{\"state\":\"ON\",\"brightness\":120}"));
      ASSERT_TRUE(rig.watch->wait_for(
          "cp290/j4/state {\"state\":\"ON\",\"brightness\":120}"));
    }
    std::string seen = settled_text(ha);
    for (bool omitted_removes : {false, true}) {
      HaDiscovery model({.omitted_removes = omitted_removes});
      model.replay(seen);
      std::string where = std::string(step.what) +
                          (omitted_removes ? " (left out removes)" : "") +
                          "\n" + rig.daemon->log();
      EXPECT_EQ(model.loaded(), entities_of(step.units)) << where;
      EXPECT_EQ(model.errors(), std::vector<std::string>{}) << where;
      for (const std::string& entity : model.loaded())
        EXPECT_EQ(model.made().at(entity), 1) << entity << " " << where;
    }
  }
  // What was removed went with its registry entries, nothing else did.
  HaDiscovery model;
  model.replay(settled_text(ha));
  EXPECT_EQ(model.removed(),
            (std::vector<std::string>{"light cp290_b2", "sensor cp290_b2_next",
                                      "light cp290_j4"}));

  // Home Assistant starts again: the broker's retained messages, its
  // birth message, the bridge's answer.
  Subscriber again(rig.broker, true);
  ASSERT_TRUE(again.wait_for(" homeassistant/device/cp290/config "));
  ASSERT_TRUE(mqtt_publish(rig.broker, "homeassistant/status", "online"));
  ASSERT_TRUE(rig.daemon->wait_for_log(
      "mqtt: Home Assistant is online: discovery sent again"));
  for (bool omitted_removes : {false, true}) {
    HaDiscovery restarted({.omitted_removes = omitted_removes});
    restarted.replay(settled_text(ha));
    size_t before = restarted.removed().size();
    restarted.restart();
    restarted.replay(settled_text(again));
    EXPECT_EQ(restarted.loaded(), entities_of({"a1", "j4 switch"}));
    EXPECT_EQ(restarted.errors(), std::vector<std::string>{});
    EXPECT_EQ(restarted.removed().size(), before);
    for (const std::string& entity : restarted.loaded())
      EXPECT_EQ(restarted.made().at(entity), 1) << entity;
  }
}

// Each birth message answered, a flood of them by one rediscovery a period.
TEST(MqttE2e, AFloodOfBirthMessagesCostsOneRediscoveryAPeriod) {
  Rig rig;
  ASSERT_TRUE(rig.start()) << (rig.daemon ? rig.daemon->log() : "");
  ASSERT_TRUE(rig.daemon->wait_for_log("mqtt: discovery sent"));
  ASSERT_TRUE(rig.watch->wait_for(kDeviceConfig));
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(mqtt_publish_all(rig.broker, "homeassistant/status",
                               std::vector<std::string>(500, "online")));
  ASSERT_TRUE(rig.daemon->wait_for_log(" birth messages)", 8000))
      << rig.daemon->log();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  settled_text(*rig.watch);
  // Every one answered: the counts the log gives add up to 500.
  int answered = 0, rediscoveries = 0;
  std::istringstream log(rig.daemon->log());
  for (std::string line; std::getline(log, line);) {
    size_t at = line.find("discovery sent again");
    if (at == std::string::npos) continue;
    ++rediscoveries;
    size_t count = line.find(" (", at);
    answered +=
        count == std::string::npos ? 1 : std::stoi(line.substr(count + 2));
  }
  EXPECT_EQ(answered, 500) << rig.daemon->log();
  EXPECT_LE(rediscoveries, 2 + int(seconds / 3)) << rig.daemon->log();
  EXPECT_EQ(rig.watch->count(kDeviceConfig), 1 + rediscoveries);
}

// The log on a file system that takes no more (a file size limit, as a full
// disk): whole lines or none, and the count of those lost said first once
// writing works again (the log rotated, SIGHUP).
TEST(MqttE2e, TheLogLosesNoLineUnsaidAndTearsNone) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  TempDir dir;
  std::string log = dir.file("cp290d.log");
  std::string config = dir.write("cp290d.conf", "A1 = Porch lamp\n");
  std::vector<std::string> args = {
      "-c", "trap '' XFSZ; exec prlimit --fsize=3000 \"$0\" \"$@\""};
  for (const std::string& word : program_words(bin_dir() + "/cp290d"))
    args.push_back(word);
  args.insert(args.end(), {"--device", dir.file("no-box"), "--mqtt",
                           broker.address(), "--config", config, "--log", log});
  ChildProcess daemon("sh", args, dir.file("out"), dir.file("err"));
  ASSERT_TRUE(wait_for_text(log, "mqtt: discovery sent", 5000))
      << read_file(log) << read_file(dir.file("err"));
  const int kCommands = 100;  // a line each, some 80 bytes
  ASSERT_TRUE(mqtt_publish_all(broker, "cp290/z9/set",
                               std::vector<std::string>(kCommands, "ON")));
  // The line for the last command is lost; wait for its count instead.
  ASSERT_TRUE(mqtt_publish(broker, "cp290/z9/set", "ON"));
  usleep(500000);
  std::string full = read_file(log);
  EXPECT_LE(full.size(), 3000u);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.back(), '\n') << full;
  int kept =
      count_text(full, "mqtt: cp290/z9/set: no such unit: command dropped\n");
  EXPECT_EQ(count_text(full, "\n"), count_text(full, "\n20") + 1) << full;
  ASSERT_EQ(rename(log.c_str(), dir.file("cp290d.log.1").c_str()), 0);
  kill(daemon.pid(), SIGHUP);
  ASSERT_TRUE(wait_for_text(log, "log reopened", 5000))
      << read_file(dir.file("err"));
  std::string after = read_file(log);
  size_t at = after.find(" log lines lost: File too large\n");
  ASSERT_NE(at, std::string::npos) << after;
  int lost = std::stoi(after.substr(20, at - 20));
  EXPECT_EQ(kept + lost, kCommands + 1) << full << after;
  EXPECT_EQ(after.find("log reopened"), after.find('\n', at) + 21) << after;
  EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

// A test CA, and the broker's and a client's certificates signed by it,
// made with openssl in dir. False when openssl failed.
bool make_certificates(const TempDir& dir) {
  std::string d = dir.file("");
  std::string script =
      "set -e; cd '" + d +
      "'\n"
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca"
      " -keyout ca.key -out ca.pem\n"
      "for who in broker client; do\n"
      "  openssl req -newkey rsa:2048 -nodes -subj /CN=$who -keyout $who.key -out $who.csr\n"
      "  printf 'subjectAltName=IP:127.0.0.1\\n' > $who.ext\n"
      "  openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile $who.ext -out $who.pem\n"
      "done\n";
  ChildProcess openssl("sh", {"-c", script}, dir.file("openssl.out"),
                       dir.file("openssl.err"));
  openssl.running(20000);
  return openssl.stop(SIGKILL) == 0;
}

TEST(MqttE2e, TlsToTheBrokerWithAClientCertificate) {
  TempDir certs;
  ASSERT_TRUE(make_certificates(certs)) << read_file(certs.file("openssl.err"));
  int tls_port = free_loopback_port();
  // The second listener takes TLS only, and only with a client certificate.
  Broker broker("listener " + std::to_string(tls_port) + " 127.0.0.1\ncafile " +
                certs.file("ca.pem") + "\ncertfile " +
                certs.file("broker.pem") + "\nkeyfile " +
                certs.file("broker.key") + "\nrequire_certificate true\n");
  ASSERT_TRUE(broker.start());
  Subscriber watch(broker);
  Simulator sim({"--start", "Tue 07:00"});
  ASSERT_TRUE(sim.ok());
  std::string config = certs.write(
      "cp290d.conf", "A1 = Porch lamp\nca_file = " + certs.file("ca.pem") +
                         "\ncert_file = " + certs.file("client.pem") +
                         "\nkey_file = " + certs.file("client.key") + "\n");
  Cp290dProcess daemon({"--device", sim.device(), "--mqtt",
                        "127.0.0.1:" + std::to_string(tls_port), "--config",
                        config});
  ASSERT_TRUE(daemon.wait_for_log("mqtt: connected to 127.0.0.1:" +
                                  std::to_string(tls_port)))
      << daemon.log() << daemon.err();
  EXPECT_TRUE(watch.wait_for(kDeviceConfig)) << watch.text();
  ASSERT_TRUE(mqtt_publish(broker, "cp290/a1/set", "ON"));
  EXPECT_TRUE(
      watch.wait_for("cp290/a1/state {\"state\":\"ON\",\"brightness\":255}"))
      << daemon.log();

  // A CA file that is not there is said at the start.
  std::string missing = certs.write(
      "missing.conf",
      "A1 = Porch lamp\nca_file = " + certs.file("none.pem") + "\n");
  RunResult r = run_program(
      "cp290d",
      {"--device", sim.device(), "--mqtt", "127.0.0.1:1", "--config", missing},
      RunOptions());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "cp290d: " + missing + ": TLS: ca_file " +
                       certs.file("none.pem") +
                       ": No such file or directory\n");

  // A broker whose certificate another CA signed, and a port without TLS:
  // the library's reason, and what to check.
  TempDir other;
  ASSERT_TRUE(make_certificates(other)) << read_file(other.file("openssl.err"));
  struct Failing {
    std::string ca, address, reason;
  } failing[] = {
      {other.file("ca.pem"), "127.0.0.1:" + std::to_string(tls_port),
       "certificate verify failed"},
      {certs.file("ca.pem"), broker.address(), ""},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.address);
    std::string conf = other.write("failing.conf",
                                   "A1 = Porch lamp\nca_file = " + f.ca + "\n");
    Cp290dProcess failed(
        {"--device", sim.device(), "--mqtt", f.address, "--config", conf});
    ASSERT_TRUE(failed.wait_for_log(
        "; check ca_file, that the broker's certificate is signed by it, names "
        "the host given to --mqtt and is within its dates, and that the port "
        "takes TLS"))
        << failed.log();
    // The handshake fails inside the connect call or after it, as the
    // broker's answer comes.
    EXPECT_TRUE(failed.log().find("mqtt: connection lost: ") !=
                    std::string::npos ||
                failed.log().find("mqtt: cannot connect to ") !=
                    std::string::npos)
        << failed.log();
    EXPECT_NE(failed.log().find(f.reason), std::string::npos) << failed.log();
  }
}

// Two boxes on one broker, each its own device in Home Assistant: no topic
// is written by both, and each one's commands reach its own box.
TEST(MqttE2e, TwoBridgesOnOneBrokerShareNoTopic) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  Subscriber watch(broker);
  TempDir dir;
  std::unique_ptr<Simulator> sims[2];
  std::unique_ptr<Cp290dProcess> daemons[2];
  for (int n = 0; n < 2; ++n) {
    std::string name = "box" + std::to_string(n + 1);
    sims[n] = std::make_unique<Simulator>(
        std::vector<std::string>{"--start", "Tue 07:00"});
    ASSERT_TRUE(sims[n]->ok());
    std::string config =
        dir.write(name + ".conf",
                  "A1 = Porch lamp\nid = " + name + "\ntopic = " + name + "\n");
    daemons[n] = std::make_unique<Cp290dProcess>(
        std::vector<std::string>{"--device", sims[n]->device(), "--mqtt",
                                 broker.address(), "--config", config});
  }
  for (int n = 0; n < 2; ++n) {
    std::string name = "box" + std::to_string(n + 1);
    ASSERT_TRUE(watch.wait_for("homeassistant/device/" + name + "/config "))
        << watch.text();
    ASSERT_TRUE(watch.wait_for(name + "/box/availability online"))
        << daemons[n]->log();
  }
  ASSERT_TRUE(mqtt_publish(broker, "box2/a1/set", "ON"));
  EXPECT_TRUE(
      watch.wait_for("box2/a1/state {\"state\":\"ON\",\"brightness\":255}"))
      << watch.text();
  EXPECT_TRUE(sims[1]->wait_for_log("house A units 1 on"));
  EXPECT_EQ(sims[0]->log().find("house A units 1 on"), std::string::npos);
  EXPECT_EQ(watch.count("box1/a1/state {"), 0) << watch.text();

  // Each topic seen belongs to one of them, and each payload names only
  // its own topics and ids.
  std::istringstream lines(watch.text());
  for (std::string line; std::getline(lines, line);) {
    std::string topic = line.substr(0, line.find(' ')),
                payload = line.substr(topic.size());
    if (topic.empty() || topic == "box2/a1/set") continue;
    int owner = topic.find("box1") != std::string::npos   ? 1
                : topic.find("box2") != std::string::npos ? 2
                                                          : 0;
    EXPECT_NE(owner, 0) << line;
    EXPECT_EQ(payload.find(owner == 1 ? "box2" : "box1"), std::string::npos)
        << line;
  }
}

// Lines of the box's log about what went out on the power line for A1.
std::vector<std::string> a1_power_line(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("power line: house A units 1 ") != std::string::npos)
      lines.push_back(line);
  return lines;
}

TEST(MqttE2e, ABurstOfCommandsHoldsAProgramBackByOneExchangeAtMost) {
  Rig rig;
  rig.sim_extra = {"--pace"};  // each command takes the box its real time
  std::string port = rig.dir.file("a");
  ASSERT_TRUE(rig.start({"--port", port}))
      << (rig.daemon ? rig.daemon->log() : "");
  ASSERT_TRUE(rig.watch->wait_for("cp290/box/availability online"));
  RunOptions options;
  options.device = port;
  options.fake_time = "2026-06-21 12:00:00";
  const std::vector<std::string> five(5,
                                      "{\"state\":\"ON\",\"brightness\":200}");
  for (int run = 0; run < 10; ++run) {
    ASSERT_TRUE(mqtt_publish_all(rig.broker, "cp290/a1/set", five));
    ASSERT_TRUE(
        rig.daemon->wait_for_log("mqtt: direct command", 3000, run * 2 + 1));
    RunResult pasket = run_program("pasket", {"b3", "on"}, options);
    EXPECT_EQ(pasket.exit_code, 0)
        << "run " << run << "\n"
        << pasket.out << pasket.err << rig.daemon->log();
  }
}

TEST(MqttE2e, OfAThousandCommandsForOneUnitTheLastWins) {
  Rig rig;
  ASSERT_TRUE(rig.start()) << (rig.daemon ? rig.daemon->log() : "");
  ASSERT_TRUE(rig.watch->wait_for("cp290/box/availability online"));
  std::vector<std::string> flood;
  for (int i = 0; i < 999; ++i)
    flood.push_back(i % 2 ? "OFF" : "{\"state\":\"ON\",\"brightness\":128}");
  flood.push_back("{\"state\":\"ON\",\"brightness\":40}");  // level 13
  ASSERT_TRUE(mqtt_publish_all(rig.broker, "cp290/a1/set", flood));
  ASSERT_TRUE(rig.sim->wait_for_log("house A units 1 dim level 13", 20000))
      << rig.daemon->log();
  ASSERT_TRUE(rig.daemon->wait_for_log("mqtt: reply status 1", 5000));
  usleep(1500000);  // nothing older comes behind it
  std::vector<std::string> a1 = a1_power_line(rig.sim->log());
  ASSERT_FALSE(a1.empty());
  EXPECT_NE(a1.back().find("dim level 13"), std::string::npos)
      << rig.sim->log();
  EXPECT_LT(a1.size(), 40u);  // coalesced, not a thousand
  EXPECT_TRUE(rig.daemon->wait_for_log("more commands superseded", 3000))
      << rig.daemon->log();
}

// The schedule from cp290d's copy of the box's table: read at the start,
// then moved by a download that passes through one of its ports.
TEST(MqttE2e, ADownloadThroughAPortMovesNextSwitching) {
  setenv("X10_FAKE_TIME", "1996-03-05 07:45:30",
         1);  // as ctest gives every test
  Rig rig;
  std::string port = rig.dir.file("a");
  ASSERT_TRUE(rig.start({"--port", port}))
      << (rig.daemon ? rig.daemon->log() + rig.daemon->err() : "");
  Subscriber& watch = *rig.watch;
  // Slot 3 switches J4 on at 07:46 every day, on the host's clock (the
  // fake one, at 07:45:30 when the test starts); nothing A1.
  ASSERT_TRUE(watch.wait_for("cp290/box/free_slots 127"))
      << watch.text() << rig.daemon->log();
  EXPECT_TRUE(watch.wait_for("cp290/a1/next None"));
  EXPECT_TRUE(watch.wait_for(
      "cp290/j4/next/attributes {\"function\":\"on\",\"level\":0,"
      "\"mode\":\"normal\",\"slot\":3}"));
  EXPECT_TRUE(watch.wait_for("cp290/j4/next 1996-03-05T07:46:00"))
      << watch.text();
  EXPECT_TRUE(
      rig.daemon->wait_for_log("event table read: 1 events, 127 slots free"));

  // A1 dimmed at 10:00 every day: next switching is at 10:00 today.
  std::string file =
      rig.dir.write("a1.evt", "house a unit 1 dim 10:00 level 3 everyday\n");
  RunOptions options;
  options.device = port;
  RunResult korvand = run_program("korvand", {"-a", file}, options);
  ASSERT_EQ(korvand.exit_code, 0) << korvand.out << rig.daemon->log();
  EXPECT_TRUE(watch.wait_for("cp290/a1/next 1996-03-05T10:00:00"))
      << watch.text();
  EXPECT_TRUE(watch.wait_for(
      "cp290/a1/next/attributes {\"function\":\"dim\",\"level\":3,"
      "\"mode\":\"normal\",\"slot\":0}"))
      << watch.text();
  EXPECT_TRUE(watch.wait_for("cp290/box/free_slots 126")) << watch.text();
  // Home Assistant is told of the sensors.
  std::string device = last_payload(watch, "homeassistant/device/cp290/config");
  EXPECT_NE(device.find("\"a1_next\":{\"platform\":\"sensor\""),
            std::string::npos)
      << device;
  EXPECT_NE(device.find("\"free_slots\":{\"platform\":\"sensor\""),
            std::string::npos);
}

// A table that does not come whole (a wrong end checksum) leaves the
// schedule unannounced and the programs undisturbed.
TEST(MqttE2e, AFailedTableReadIsQuiet) {
  Rig rig;
  rig.sim_extra = {"--fault",
                   "checksum@2"};  // after the first heartbeat: the table
  std::string port = rig.dir.file("a");
  ASSERT_TRUE(rig.start({"--port", port}))
      << (rig.daemon ? rig.daemon->log() + rig.daemon->err() : "");
  EXPECT_TRUE(rig.daemon->wait_for_log(
      "event table not read whole; asked for again in 5 minutes"))
      << rig.daemon->log();
  RunOptions options;
  options.device = port;
  RunResult pasket = run_program("pasket", {"a1", "on"}, options);
  EXPECT_EQ(pasket.exit_code, 0) << pasket.out;
  EXPECT_TRUE(rig.watch->wait_for(
      "cp290/a1/state {\"state\":\"ON\",\"brightness\":255}"))
      << rig.watch->text();
  EXPECT_EQ(rig.watch->count("cp290/box/free_slots "), 0) << rig.watch->text();
  EXPECT_EQ(rig.watch->count("cp290/a1/next "), 0);
}

}  // namespace
}  // namespace x10test
