#include "daemon/ha_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cp290d {
namespace {

HaBridge make_bridge(const std::string& extra = "") {
  BridgeConfig c;
  std::string error;
  parse_bridge_config(
      "A1 = Porch \"front\" lamp\nJ4 = Water heater, switch\nA3 = Hall\n" +
          extra,
      c, error);
  return HaBridge(c, "3.00");
}

const Publish* find(const std::vector<Publish>& all, const std::string& topic) {
  for (const Publish& p : all)
    if (p.topic == topic) return &p;
  return nullptr;
}

TEST(HaBridge, BrightnessMapsOntoSixteenLevelsAndBack) {
  EXPECT_EQ(level_of_brightness(255), 0);
  EXPECT_EQ(level_of_brightness(1), 15);
  EXPECT_EQ(level_of_brightness(0), 15);  // clamped; 0 is off before this
  // The bands' edges, as cp290d(8) gives them.
  EXPECT_EQ(level_of_brightness(241), 0);
  EXPECT_EQ(level_of_brightness(240), 1);
  EXPECT_EQ(level_of_brightness(16), 15);
  EXPECT_EQ(level_of_brightness(17), 14);
  for (int level = 0; level < 16; ++level)
    EXPECT_EQ(level_of_brightness(brightness_of_level(level)), level) << level;
  // Sixteen bands of (nearly) equal width.
  int count[16] = {};
  for (int b = 1; b <= 255; ++b) ++count[level_of_brightness(b)];
  for (int n : count) {
    EXPECT_GE(n, 15);
    EXPECT_LE(n, 17);
  }
  EXPECT_EQ(brightness_of_level(0), 255);
  EXPECT_EQ(brightness_of_level(15), 1);
}

const std::string kAvailability =
    "\"availability\":[{\"topic\":\"cp290/bridge/availability\"},"
    "{\"topic\":\"cp290/box/availability\"}],\"availability_mode\":\"all\"";
const std::string kDeviceOrigin =
    "\"device\":{\"identifiers\":[\"cp290\"],\"name\":\"CP290\",\"manufacturer\":\"X10\","
    "\"model\":\"CP290\"},\"origin\":{\"name\":\"cp290d\",\"sw_version\":\"3.00\"}";
const std::string kLight =
    "\"name\":\"Porch \\\"front\\\" lamp\",\"unique_id\":\"cp290_a1\","
    "\"command_topic\":\"cp290/a1/set\",\"state_topic\":\"cp290/a1/state\","
    "\"schema\":\"json\",\"brightness\":true,\"brightness_scale\":255,"
    "\"supported_color_modes\":[\"brightness\"],\"flash\":false,\"transition\":false";

TEST(HaBridge, DeviceDiscoveryHoldsEveryComponent) {
  HaBridge bridge = make_bridge();
  std::vector<Publish> d = bridge.discovery();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].topic, "homeassistant/device/cp290/config");
  EXPECT_TRUE(d[0].retain);
  const std::string& p = d[0].payload;
  EXPECT_EQ(
      p.find("{" + kDeviceOrigin + "," + kAvailability + ",\"components\":{"),
      0u)
      << p;
  EXPECT_NE(p.find("\"a1\":{\"platform\":\"light\"," + kLight + "}"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("\"j4\":{\"platform\":\"switch\",\"name\":\"Water heater\""),
            std::string::npos);
  EXPECT_NE(p.find("\"a3\":{\"platform\":\"light\""), std::string::npos);
  EXPECT_NE(p.find("\"set_clock\":{\"platform\":\"button\""),
            std::string::npos);
  EXPECT_NE(p.find("\"clock_drift\":{\"platform\":\"sensor\""),
            std::string::npos);
  EXPECT_NE(
      p.find(
          "\"j4_next\":{\"platform\":\"sensor\",\"name\":\"Water heater next switching\","
          "\"unique_id\":\"cp290_j4_next\",\"state_topic\":\"cp290/j4/next\","
          "\"json_attributes_topic\":\"cp290/j4/next/attributes\",\"device_class\":\"timestamp\"}"),
      std::string::npos)
      << p;
  EXPECT_NE(
      p.find(
          "\"free_slots\":{\"platform\":\"sensor\",\"name\":\"Free event slots\""),
      std::string::npos);
  EXPECT_EQ(p.substr(p.size() - 2), "}}");
}

TEST(HaBridge, EntityDiscoveryAsOlderHomeAssistantExpects) {
  HaBridge bridge = make_bridge("discovery_form = entity\n");
  std::vector<Publish> d = bridge.discovery();
  ASSERT_EQ(d.size(),
            9u);  // three units, their next switching, the button, two sensors
  const Publish* light = find(d, "homeassistant/light/cp290_a1/config");
  ASSERT_NE(light, nullptr);
  EXPECT_TRUE(light->retain);
  EXPECT_EQ(light->payload,
            "{" + kLight + "," + kAvailability + "," + kDeviceOrigin + "}");
  const Publish* sw = find(d, "homeassistant/switch/cp290_j4/config");
  ASSERT_NE(sw, nullptr);
  EXPECT_NE(sw->payload.find("\"payload_on\":\"ON\",\"payload_off\":\"OFF\""),
            std::string::npos);
  EXPECT_EQ(sw->payload.find("brightness"), std::string::npos);
  const Publish* button =
      find(d, "homeassistant/button/cp290_set_clock/config");
  ASSERT_NE(button, nullptr);
  EXPECT_NE(
      button->payload.find(
          "\"command_topic\":\"cp290/clock/set\",\"payload_press\":\"PRESS\""),
      std::string::npos);
  const Publish* sensor =
      find(d, "homeassistant/sensor/cp290_clock_drift/config");
  ASSERT_NE(sensor, nullptr);
  EXPECT_NE(
      sensor->payload.find(
          "\"state_topic\":\"cp290/box/drift\",\"unit_of_measurement\":\"s\""),
      std::string::npos);
  for (const Publish& p : d) {
    EXPECT_NE(p.payload.find(kAvailability), std::string::npos) << p.topic;
    EXPECT_NE(p.payload.find(kDeviceOrigin), std::string::npos) << p.topic;
  }
}

// Every topic the bridge reads, each once: a wildcard for the units'
// topics (configured or not) and the per-entity payloads of the platforms
// units have; the button's own; the clock button's command comes through
// the units' wildcard.
TEST(HaBridge, SubscriptionsTakeEachTopicOnce) {
  EXPECT_EQ(
      make_bridge("id = box2\ntopic = t\ndiscovery = ha\n").subscriptions(),
      (std::vector<std::string>{"ha/status", "t/+/set", "t/+/state", "t/+/next",
                                "t/+/next/attributes", "ha/device/box2/config",
                                "ha/light/+/config", "ha/switch/+/config",
                                "ha/button/box2_set_clock/config",
                                "ha/sensor/+/config"}));
  // A status topic that a wildcard covers is not asked for again.
  std::vector<std::string> s =
      make_bridge("status_topic = cp290/ha/set\n").subscriptions();
  EXPECT_EQ(std::count(s.begin(), s.end(), "cp290/ha/set"), 0);
  EXPECT_EQ(make_bridge("status_topic = cp290/ha/set\n")
                .on_message("cp290/ha/set", "online")
                .kind,
            BridgeAction::kRediscover);
}

// What the broker kept from an earlier run, as it comes back at the start.
TEST(HaBridge, RetainedMessagesAreReadBackNeverObeyed) {
  HaBridge bridge = make_bridge();
  // A retained command is not sent again; a live one is.
  BridgeAction kept = bridge.on_message("cp290/j4/set", "ON", true);
  EXPECT_EQ(kept.kind, BridgeAction::kNone);
  EXPECT_EQ(kept.error, "cp290/j4/set: retained command ignored");
  EXPECT_EQ(bridge.on_message("cp290/clock/set", "PRESS", true).kind,
            BridgeAction::kNone);
  EXPECT_EQ(bridge.on_message("cp290/j4/set", "ON").kind,
            BridgeAction::kDirect);

  // States: read back until a report says otherwise; our own live echoes
  // are not read; a ghost unit's retained state is cleared.
  bridge.on_message("cp290/a1/state", "{\"state\":\"ON\",\"brightness\":120}",
                    true);
  bridge.on_message("cp290/j4/state", "ON", false);
  BridgeAction ghost = bridge.on_message("cp290/b7/state", "OFF", true);
  ASSERT_EQ(ghost.publish.size(), 1u);
  EXPECT_EQ(ghost.publish[0].topic, "cp290/b7/state");
  EXPECT_EQ(ghost.publish[0].payload, "");
  std::vector<Publish> s = bridge.states();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":120}");
  // An ON report keeps the brightness read back.
  s = bridge.on_report(Report{0, 2, 0x8000, true});
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":120}");
  bridge.on_report(Report{0, 3, 0x8000, true});
  bridge.on_message("cp290/a1/state", "{\"state\":\"ON\",\"brightness\":120}",
                    true);
  EXPECT_EQ(bridge.states()[0].payload,
            "{\"state\":\"OFF\"}");  // the report knew better
}

TEST(HaBridge, ComponentsNoLongerConfiguredAreRemovedAndOldTopicsMigrated) {
  HaBridge bridge = make_bridge();
  const std::string device = "homeassistant/device/cp290/config";
  // An earlier run had B2 too, and J4 as a light; one before it had C3,
  // removed already.
  std::string earlier =
      "{\"device\":{\"identifiers\":[\"cp290\"]},\"components\":{"
      "\"a1\":{\"platform\":\"light\",\"unique_id\":\"cp290_a1\"},"
      "\"j4\":{\"platform\":\"light\",\"unique_id\":\"cp290_j4\"},"
      "\"b2\":{\"platform\":\"switch\",\"unique_id\":\"cp290_b2\",\"x\":{\"y\":[1]}},"
      "\"c3\":{\"platform\":\"light\"}}}";
  EXPECT_TRUE(bridge.on_message(device, earlier, false)
                  .publish.empty());  // our own echo
  BridgeAction a = bridge.on_message(device, earlier, true);
  EXPECT_EQ(a.error, "removed from Home Assistant, no longer configured: b2");
  ASSERT_EQ(a.publish.size(), 1u);
  EXPECT_EQ(a.publish[0].topic, device);
  const std::string& now = a.publish[0].payload;
  EXPECT_NE(now.find("\"b2\":{\"platform\":\"switch\"}"), std::string::npos)
      << now;
  EXPECT_EQ(now.find("\"c3\""), std::string::npos);
  // J4 once, as the switch it is now.
  EXPECT_NE(now.find("\"j4\":{\"platform\":\"switch\",\"name\""),
            std::string::npos)
      << now;
  EXPECT_EQ(now.find("\"j4\"", now.find("\"j4\"") + 1), std::string::npos)
      << now;
  EXPECT_EQ(bridge.discovery()[0].payload, now);  // announced so from now on
  // Read back once more (its own removal): nothing new.
  EXPECT_TRUE(bridge.on_message(device, now, true).publish.empty());

  // This version's per-entity topics: migrated when still configured,
  // removed when not; others' topics are left alone.
  const std::string old_light =
      "{\"unique_id\":\"cp290_a1\",\"origin\":{\"name\":\"cp290d\"}}";
  a = bridge.on_message("homeassistant/light/cp290_a1/config", old_light, true);
  ASSERT_EQ(a.publish.size(), 3u);
  EXPECT_EQ(a.publish[0].topic, "homeassistant/light/cp290_a1/config");
  EXPECT_EQ(a.publish[0].payload, "{\"migrate_discovery\":true}");
  EXPECT_EQ(a.publish[1].topic, device);
  EXPECT_EQ(a.publish[2].topic, "homeassistant/light/cp290_a1/config");
  EXPECT_EQ(a.publish[2].payload, "");
  a = bridge.on_message("homeassistant/light/cp290_d5/config", old_light, true);
  ASSERT_EQ(a.publish.size(), 1u);
  EXPECT_EQ(a.publish[0].payload, "");
  for (const char* other : {"homeassistant/light/cp290_2_a1/config",
                            "homeassistant/light/kitchen/config"})
    EXPECT_TRUE(bridge.on_message(other, old_light, true).publish.empty())
        << other;
  // Another program's payload on a topic that could be ours, and one that
  // says no origin.
  for (const char* payload :
       {"{\"unique_id\":\"cp290_a1\",\"origin\":{\"name\":\"other\"}}",
        "{\"unique_id\":\"cp290_d5\"}"})
    for (const char* topic : {"homeassistant/light/cp290_a1/config",
                              "homeassistant/light/cp290_d5/config"})
      EXPECT_TRUE(bridge.on_message(topic, payload, true).publish.empty())
          << topic << " " << payload;
  EXPECT_TRUE(bridge.on_message("homeassistant/light/cp290_a1/config", "", true)
                  .publish.empty());

  // In the per-entity form, the device payload is what is removed.
  HaBridge entity = make_bridge("discovery_form = entity\n");
  a = entity.on_message(device, earlier, true);
  ASSERT_EQ(a.publish.size(), 1u);
  EXPECT_EQ(a.publish[0].payload, "");
  EXPECT_TRUE(
      entity.on_message("homeassistant/light/cp290_a1/config", old_light, true)
          .publish.empty());
}

TEST(HaBridge, CommandsBecomeDirectCommands) {
  HaBridge bridge = make_bridge();
  struct Case {
    const char* topic;
    const char* payload;
    std::vector<uint8_t>
        data;  // function, house, units 9-16, units 1-8, checksum
    // clang-format off
  } cases[] = {
      {"cp290/a1/set", "{\"state\":\"ON\"}", {0x02, 0x60, 0x00, 0x80, 0xE2}},
      {"cp290/a1/set", "{ \"state\" : \"OFF\" }", {0x03, 0x60, 0x00, 0x80, 0xE3}},
      // Brightness 136 is level 7; other keys are skipped.
      {"cp290/a1/set", "{\"state\":\"ON\",\"transition\":2,\"x\":{\"a\":[1,\"}\"]},\"brightness\":136}",
       {0x75, 0x60, 0x00, 0x80, 0x55}},
      {"cp290/a1/set", "{\"state\":\"ON\",\"brightness\":255}", {0x05, 0x60, 0x00, 0x80, 0xE5}},
      {"cp290/a1/set", "{\"brightness\":0}", {0x03, 0x60, 0x00, 0x80, 0xE3}},
      {"cp290/a1/set", "ON", {0x02, 0x60, 0x00, 0x80, 0xE2}},
      {"cp290/j4/set", "ON", {0x02, 0xF0, 0x00, 0x10, 0x02}},
      {"cp290/j4/set", "OFF", {0x03, 0xF0, 0x00, 0x10, 0x03}},
  };
  // clang-format on
  for (const Case& c : cases) {
    BridgeAction a = bridge.on_message(c.topic, c.payload);
    ASSERT_EQ(a.kind, BridgeAction::kDirect) << c.payload;
    EXPECT_EQ(a.request.code, wire::kDirectCommand);
    EXPECT_EQ(a.request.data, c.data) << c.payload;
  }
  for (const char* bad :
       {"", "on", "{\"state\":\"DIM\"}",
        "{\"state\":\"ON\",\"brightness\":300}",
        "{\"state\":", "{\"brightness\":\"x\"}", "{\"brightness\":nan}",
        "{\"brightness\":1e400}", "{\"state\":\"ON\",\"x\":[1,2",
        "{\"state\":\"OFF\",\"state\":\"ON\"}"}) {
    BridgeAction a = bridge.on_message("cp290/a1/set", bad);
    EXPECT_EQ(a.kind, BridgeAction::kNone) << bad;
    EXPECT_EQ(a.error, "a1: command not understood") << bad;
  }
  // A switch takes its two words as they stand, no JSON, no blanks.
  for (const char* bad : {"{\"state\":\"ON\"}", " ON ", "ON\n", "on", "",
                          "{\"state\":\"ON\",\"brightness\":20}"}) {
    BridgeAction a = bridge.on_message("cp290/j4/set", bad);
    EXPECT_EQ(a.kind, BridgeAction::kNone) << bad;
    EXPECT_EQ(a.error, "j4: command not understood") << bad;
  }
  EXPECT_EQ(bridge.on_message("cp290/clock/set", "PRESS").kind,
            BridgeAction::kSetClock);
  BridgeAction online = bridge.on_message("homeassistant/status", "online");
  EXPECT_EQ(online.kind, BridgeAction::kRediscover);
  EXPECT_EQ(online.error, "Home Assistant is online: discovery sent again");
  for (const char* topic : {"cp290/", "cp290/a1/", "cp290/a1/next/x",
                            "cp290//set", "cp290/box/drift"})
    EXPECT_EQ(bridge.on_message(topic, "ON").kind, BridgeAction::kNone)
        << topic;
  EXPECT_EQ(bridge.on_message("homeassistant/status", "offline").kind,
            BridgeAction::kNone);
  BridgeAction unknown = bridge.on_message("cp290/z9/set", "ON");
  EXPECT_EQ(unknown.kind, BridgeAction::kNone);
  EXPECT_EQ(unknown.error, "cp290/z9/set: no such unit: command dropped");
}

Report report(int house, int function, uint16_t units) {
  return Report{house, function, units, true};
}

TEST(HaBridge, ReportsUpdateTheStatesOfTheUnitsTheyAddress) {
  HaBridge bridge = make_bridge();
  EXPECT_TRUE(bridge.states().empty());
  // All units of house A: both lamps of A, not the heater on J.
  std::vector<Publish> s = bridge.on_report(report(0, 2, 0xFFFF));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].topic, "cp290/a1/state");
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":255}");
  EXPECT_EQ(s[1].topic, "cp290/a3/state");

  // A dim's level is the one last seen sent to the unit.
  BridgeAction dim = bridge.on_message("cp290/a1/set",
                                       "{\"state\":\"ON\",\"brightness\":136}");
  bridge.note_direct_command(dim.request);
  s = bridge.on_report(report(0, 5, 0x8000));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":136}");
  // A dim from a timer event carries no level: the brightness stays assumed.
  s = bridge.on_report(report(0, 5, 0x8000));
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":136}");
  // Up by 3 from level 7.
  bridge.note_direct_command(
      Request{wire::kDirectCommand, {0x36, 0x60, 0x00, 0x80, 0x16}});
  s = bridge.on_report(report(0, 6, 0x8000));
  EXPECT_EQ(s[0].payload, "{\"state\":\"ON\",\"brightness\":" +
                              std::to_string(brightness_of_level(4)) + "}");
  s = bridge.on_report(report(0, 4, 0x8000));  // fade
  EXPECT_EQ(s[0].payload, "{\"state\":\"OFF\"}");

  s = bridge.on_report(report(9, 2, 0x1000));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].topic, "cp290/j4/state");
  EXPECT_EQ(s[0].payload, "ON");
  Report bad = report(9, 3, 0x1000);
  bad.checksum_ok = false;
  EXPECT_TRUE(bridge.on_report(bad).empty());
  EXPECT_EQ(bridge.states().size(), 3u);
}

// The schedule from the copy of the box's table: a unit's next switching
// with its function, none for a unit nothing switches, the free slots.
TEST(HaBridge, NextSwitchingOfEachUnitAndTheFreeSlots) {
  HaBridge bridge = make_bridge();
  BoxSchedule schedule;
  struct tm now {};
  now.tm_year = 126, now.tm_mon = 11, now.tm_mday = 26, now.tm_hour = 10,
  now.tm_isdst = -1;
  mktime(&now);
  // Slot 7: J4 dim level 5 at 21:30 every day.
  std::vector<uint8_t> table = {1};
  for (int slot = 0; slot < 128; ++slot) {
    if (slot != 7) {
      table.push_back(0xFF);
      continue;
    }
    for (uint8_t b : {0x08, 0x7F, 21, 30, 0x10, 0x00, 0xF0, 0x55})
      table.push_back(b);
  }
  table.push_back(uint8_t(0x08 + 0x7F + 21 + 30 + 0x10 + 0xF0 + 0x55));
  ASSERT_TRUE(schedule.load(table, now));
  std::vector<Publish> p = bridge.schedule(schedule, now);
  struct tm at = now;
  at.tm_hour = 21, at.tm_min = 30;
  ASSERT_NE(find(p, "cp290/j4/next"), nullptr);
  EXPECT_EQ(find(p, "cp290/j4/next")->payload, iso_time(int64_t(mktime(&at))));
  EXPECT_EQ(find(p, "cp290/j4/next")->payload.substr(0, 19),
            "2026-12-26T21:30:00");
  EXPECT_EQ(
      find(p, "cp290/j4/next/attributes")->payload,
      "{\"function\":\"dim\",\"level\":5,\"mode\":\"normal\",\"slot\":7}");
  EXPECT_EQ(find(p, "cp290/a1/next")->payload, "None");
  EXPECT_EQ(find(p, "cp290/a1/next/attributes")->payload, "{}");
  EXPECT_EQ(find(p, "cp290/box/free_slots")->payload, "127");
}

}  // namespace
}  // namespace cp290d
