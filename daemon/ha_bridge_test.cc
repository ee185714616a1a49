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
  // The week: its bytes on its topic as they are, an SVG document.
  EXPECT_NE(p.find("\"week\":{\"platform\":\"image\",\"name\":\"Week\","
                   "\"unique_id\":\"cp290_week\",\"image_topic\":\"cp290/week\","
                   "\"content_type\":\"image/svg+xml\"}"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.substr(p.size() - 2), "}}");
  Publish week = bridge.week("<svg/>");
  EXPECT_EQ(week.topic, "cp290/week");
  EXPECT_EQ(week.payload, "<svg/>");
  EXPECT_TRUE(week.retain);
}

TEST(HaBridge, EntityDiscoveryAsOlderHomeAssistantExpects) {
  HaBridge bridge = make_bridge("discovery_form = entity\n");
  std::vector<Publish> d = bridge.discovery();
  // Three units, their next switching, the button, two sensors, the week.
  ASSERT_EQ(d.size(), 10u);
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
      (std::vector<std::string>{
          "ha/status", "t/+/set", "t/+/state", "t/+/next",
          "t/+/next/attributes", "t/bridge/read_back", "t/bridge/removed",
          "ha/device/box2/config", "ha/light/+/config", "ha/switch/+/config",
          "ha/button/box2_set_clock/config", "ha/sensor/+/config",
          "ha/image/box2_week/config", "ha/select/box2_schedule/config"}));
  // A status topic that a wildcard covers is not asked for again.
  std::vector<std::string> s =
      make_bridge("status_topic = cp290/ha/set\n").subscriptions();
  EXPECT_EQ(std::count(s.begin(), s.end(), "cp290/ha/set"), 0);
  EXPECT_EQ(make_bridge("status_topic = cp290/ha/set\n")
                .on_message("cp290/ha/set", "online")
                .kind,
            BridgeAction::kRediscover);
}

// The schedule select is there once it has its options, and changes with
// them; its command and the state the broker kept go to the select.
TEST(HaBridge, ScheduleSelectWithTheFolderOptions) {
  HaBridge bridge = make_bridge();
  auto payload = [&] { return bridge.discovery()[0].payload; };
  EXPECT_EQ(payload().find("schedule"), std::string::npos);
  EXPECT_EQ(bridge.on_message("cp290/schedule/set", "home").kind,
            BridgeAction::kNone);
  EXPECT_TRUE(bridge.set_schedule_options({"away", "home"}));
  EXPECT_FALSE(bridge.set_schedule_options({"away", "home"}));
  EXPECT_NE(payload().find(R"("schedule":{"platform":"select","name":)"
                           R"("Schedule","unique_id":"cp290_schedule",)"
                           R"("command_topic":"cp290/schedule/set",)"
                           R"("state_topic":"cp290/schedule/state",)"
                           R"("json_attributes_topic":"cp290/schedule/)"
                           R"(attributes","icon":"mdi:calendar-clock",)"
                           R"("options":["away","home"]})"),
            std::string::npos)
      << payload();
  EXPECT_NE(payload().find(R"("last_schedule_update":{"platform":"sensor")"),
            std::string::npos);
  EXPECT_TRUE(bridge.set_schedule_options({}));
  EXPECT_NE(payload().find(R"("options":[])"), std::string::npos);

  BridgeAction selected = bridge.on_message("cp290/schedule/set", "../x");
  EXPECT_EQ(selected.kind, BridgeAction::kSchedule);
  EXPECT_EQ(selected.option, "../x");  // the select judges it
  EXPECT_EQ(bridge.on_message("cp290/schedule/set", "home", true).log_line,
            "cp290/schedule/set: retained command ignored");
  BridgeAction kept = bridge.on_message("cp290/schedule/state", "home", true);
  EXPECT_EQ(kept.kind, BridgeAction::kScheduleKept);
  EXPECT_EQ(kept.option, "home");
  // Its own state coming back is no read-back.
  EXPECT_EQ(bridge.on_message("cp290/schedule/state", "home").kind,
            BridgeAction::kNone);
}

// What the broker kept from an earlier run, as it comes back at the start.
TEST(HaBridge, RetainedMessagesAreReadBackNeverObeyed) {
  HaBridge bridge = make_bridge();
  // A retained command is not sent again; a live one is.
  BridgeAction kept = bridge.on_message("cp290/j4/set", "ON", true);
  EXPECT_EQ(kept.kind, BridgeAction::kNone);
  EXPECT_EQ(kept.log_line, "cp290/j4/set: retained command ignored");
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

// A connection's read-back, as the broker sends what it kept: the
// messages, then our own message to ourselves; what it ends with.
struct ReadBack {
  std::vector<Publish> out;
  std::string log;
  std::vector<std::string> lines;  // logged on the way
  std::vector<Publish> early;      // published on the way
};
ReadBack read_back(
    HaBridge& bridge,
    const std::vector<std::pair<std::string, std::string>>& retained) {
  ReadBack r;
  Publish marker = bridge.start_read_back();
  EXPECT_FALSE(marker.retain);
  for (const auto& [topic, payload] : retained) {
    BridgeAction a = bridge.on_message(topic, payload, true);
    r.early.insert(r.early.end(), a.publish.begin(), a.publish.end());
    if (!a.log_line.empty()) r.lines.push_back(a.log_line);
  }
  EXPECT_EQ(bridge.on_message(marker.topic, "0").kind, BridgeAction::kNone);
  BridgeAction done = bridge.on_message(marker.topic, marker.payload);
  EXPECT_EQ(done.kind, BridgeAction::kSettle);
  EXPECT_FALSE(bridge.reading_back());
  r.out = done.publish;
  r.log = done.log_line;
  return r;
}

// The topics and payloads in order, one a line, for comparing.
std::string sequence(const std::vector<Publish>& out, size_t width = 60) {
  std::string text;
  for (const Publish& p : out)
    text += p.topic + " " + p.payload.substr(0, width) + "\n";
  return text;
}

const std::string kDevice = "homeassistant/device/cp290/config";
const std::string kOldLight =
    "{\"unique_id\":\"cp290_a1\",\"origin\":{\"name\":\"cp290d\"}}";

TEST(HaBridge, ComponentsNoLongerConfiguredAreRemovedAndOldTopicsMigrated) {
  HaBridge bridge = make_bridge();
  // An earlier run had B2 too, and J4 as a light; one before it had C3,
  // removed already; and this version's per-entity payloads.
  std::string earlier =
      "{\"origin\":{\"name\":\"cp290d\"},\"components\":{"
      "\"a1\":{\"platform\":\"light\",\"unique_id\":\"cp290_a1\"},"
      "\"j4\":{\"platform\":\"light\",\"unique_id\":\"cp290_j4\"},"
      "\"b2\":{\"platform\":\"switch\",\"unique_id\":\"cp290_b2\",\"x\":{\"y\":[1]}},"
      "\"c3\":{\"platform\":\"light\"}}}";
  EXPECT_TRUE(bridge.on_message(kDevice, earlier, false).publish.empty());
  ReadBack r = read_back(
      bridge, {{kDevice, earlier},
               {"homeassistant/light/cp290_a1/config", kOldLight},
               {"homeassistant/light/cp290_d5/config", kOldLight},
               {"cp290/a1/state", "{\"state\":\"ON\",\"brightness\":120}"}});
  EXPECT_EQ(
      r.lines,
      (std::vector<std::string>{
          "homeassistant/light/cp290_a1/config: migrated to the device payload",
          "homeassistant/light/cp290_d5/config: removed from Home Assistant, no longer configured",
          "a1: state read back: {\"state\":\"ON\",\"brightness\":120}"}));
  EXPECT_TRUE(r.early.empty()) << sequence(r.early);  // nothing before the end
  EXPECT_EQ(
      r.log,
      "discovery sent; removed from Home Assistant, no longer configured: b2, c3; "
      "j4: its light removed from Home Assistant");
  // Migrate, the removals (J4's old light among them, its switch not yet),
  // the device payload, the old topics cleared, the removals kept, states.
  ASSERT_EQ(r.out.size(), 7u) << sequence(r.out);
  EXPECT_EQ(r.out[0].topic, "homeassistant/light/cp290_a1/config");
  EXPECT_EQ(r.out[0].payload, "{\"migrate_discovery\":true}");
  const std::string& removal = r.out[1].payload;
  EXPECT_EQ(r.out[1].topic, kDevice);
  for (const char* part :
       {"\"b2\":{\"platform\":\"switch\"}", "\"c3\":{\"platform\":\"light\"}",
        "\"j4\":{\"platform\":\"light\"}",
        "\"a1\":{\"platform\":\"light\",\"name\""})
    EXPECT_NE(removal.find(part), std::string::npos) << part << "\n" << removal;
  EXPECT_EQ(removal.find("\"j4\"", removal.find("\"j4\"") + 1),
            std::string::npos);
  EXPECT_EQ(r.out[2].topic, kDevice);
  EXPECT_EQ(r.out[2].payload, bridge.discovery()[0].payload);
  EXPECT_EQ(r.out[2].payload.find("\"b2\""), std::string::npos);
  EXPECT_NE(r.out[2].payload.find("\"j4\":{\"platform\":\"switch\",\"name\""),
            std::string::npos);
  EXPECT_EQ(sequence(std::vector<Publish>(r.out.begin() + 3, r.out.end())),
            "homeassistant/light/cp290_a1/config \n"
            "homeassistant/light/cp290_d5/config \n"
            "cp290/bridge/removed {\"b2\":\"switch\",\"c3\":\"light\"}\n"
            "cp290/a1/state {\"state\":\"ON\",\"brightness\":120}\n");

  // The next start: the broker holds the device payload without them, and
  // the list of removals; they are removed again, and nothing else.
  HaBridge next = make_bridge();
  r = read_back(next,
                {{kDevice, r.out[2].payload},
                 {"cp290/bridge/removed",
                  "{\"b2\":\"switch\",\"c3\":\"light\",\"a1\":\"switch\"}"}});
  EXPECT_EQ(
      r.log,
      "discovery sent; removed from Home Assistant, no longer configured: b2, c3");
  ASSERT_EQ(r.out.size(), 3u) << sequence(r.out);
  EXPECT_NE(r.out[0].payload.find("\"b2\":{\"platform\":\"switch\"}"),
            std::string::npos);
  EXPECT_NE(r.out[0].payload.find("\"j4\":{\"platform\":\"switch\",\"name\""),
            std::string::npos);
  EXPECT_EQ(r.out[1].payload, next.discovery()[0].payload);
  // A1 is configured: no longer a removal.
  EXPECT_EQ(r.out[2].payload, "{\"b2\":\"switch\",\"c3\":\"light\"}");

  // Others' topics are left alone: another id, another program, no origin.
  HaBridge quiet = make_bridge();
  r = read_back(
      quiet,
      {{"homeassistant/light/cp290_2_a1/config", kOldLight},
       {"homeassistant/light/kitchen/config", kOldLight},
       {"homeassistant/light/cp290_a1/config",
        "{\"unique_id\":\"cp290_a1\",\"origin\":{\"name\":\"other\"}}"},
       {"homeassistant/light/cp290_d5/config", "{\"unique_id\":\"cp290_d5\"}"},
       {kDevice,
        "{\"origin\":{\"name\":\"other\"},\"components\":{"
        "\"b2\":{\"platform\":\"light\",\"unique_id\":\"x\"}}}"},
       {"homeassistant/light/cp290_a1/config", ""}});
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.log, "discovery sent");
  EXPECT_EQ(sequence(r.out, 0), kDevice + " \n");
  // A message on a discovery topic after the read-back is our own echo.
  EXPECT_TRUE(
      quiet.on_message("homeassistant/light/cp290_a1/config", kOldLight, true)
          .publish.empty());
}

// Back to one payload each: the device payload lets go of the unique ids
// before the per-entity payloads take them, then it is cleared.
TEST(HaBridge, BackToPerEntityPayloadsMigratesTheDevicePayload) {
  HaBridge entity = make_bridge("discovery_form = entity\n");
  std::string earlier = make_bridge("B2 = Desk\n").discovery()[0].payload;
  ReadBack r =
      read_back(entity, {{kDevice, earlier},
                         {"homeassistant/light/cp290_a1/config", kOldLight},
                         {"homeassistant/light/cp290_b2/config", kOldLight}});
  EXPECT_EQ(
      r.log,
      "discovery sent; removed from Home Assistant, no longer configured: "
      "b2, b2_next; device payload migrated to one payload each");
  std::vector<Publish> per_entity = entity.discovery();
  // The removals and the migration, each entity's payload, then three.
  ASSERT_EQ(r.out.size(), 2 + per_entity.size() + 3) << sequence(r.out);
  EXPECT_EQ(r.out[0].topic, kDevice);
  EXPECT_NE(r.out[0].payload.find("\"b2\":{\"platform\":\"light\"}"),
            std::string::npos);
  EXPECT_EQ(r.out[1].topic, kDevice);
  EXPECT_EQ(r.out[1].payload, "{\"migrate_discovery\":true}");
  for (size_t i = 0; i < per_entity.size(); ++i)
    EXPECT_EQ(r.out[2 + i].topic, per_entity[i].topic);
  EXPECT_EQ(
      sequence(std::vector<Publish>(
          r.out.begin() + 2 + std::ptrdiff_t(per_entity.size()), r.out.end())),
      kDevice + " \n" + "homeassistant/light/cp290_b2/config \n" +
          "cp290/bridge/removed {\"b2\":\"light\",\"b2_next\":\"sensor\"}\n");
  // Without a device payload kept, the per-entity payloads alone.
  HaBridge again = make_bridge("discovery_form = entity\n");
  EXPECT_EQ(read_back(again, {}).out.size(), per_entity.size());
}

// What was kept cannot be read: logged and cleared, as a ghost's is.
TEST(HaBridge, UnreadableRetainedStatesAreCleared) {
  HaBridge bridge = make_bridge();
  std::string deep = std::string(100, '[') + std::string(100, ']');
  std::string big =
      "{\"state\":\"ON\",\"x\":\"" + std::string(1 << 20, 'x') + "\"}";
  ReadBack r = read_back(bridge, {{"cp290/a1/state", big},
                                  {"cp290/a3/state", deep},
                                  {"cp290/j4/state", ""}});
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{
                "a1: retained state not readable (" +
                    std::to_string(big.size()) + " bytes): cleared",
                "a3: retained state not readable (200 bytes): cleared"}));
  EXPECT_EQ(sequence(r.early), "cp290/a1/state \ncp290/a3/state \n");
  EXPECT_TRUE(bridge.states().empty());
  BridgeAction a = make_bridge().on_message("cp290/a1/state", deep, true);
  ASSERT_EQ(a.publish.size(), 1u);
  EXPECT_EQ(a.publish[0].topic, "cp290/a1/state");
  EXPECT_EQ(a.publish[0].payload, "");
  // A light's state read back goes out in a switch's form.
  HaBridge changed = make_bridge();
  r = read_back(changed,
                {{"cp290/j4/state", "{\"state\":\"ON\",\"brightness\":120}"}});
  EXPECT_EQ(r.out.back().topic, "cp290/j4/state");
  EXPECT_EQ(r.out.back().payload, "ON");
}

TEST(HaBridge, BirthMessagesCoalesced) {
  RediscoveryPacer pacer(3000);
  EXPECT_EQ(pacer.next_deadline_ms(), -1);
  EXPECT_TRUE(pacer.ask(1000));
  EXPECT_EQ(pacer.answered(), 1);
  EXPECT_EQ(pacer.next_deadline_ms(), -1);
  for (int64_t t = 1001; t < 4000; t += 10) EXPECT_FALSE(pacer.ask(t)) << t;
  EXPECT_EQ(pacer.next_deadline_ms(), 4000);
  EXPECT_FALSE(pacer.due(3999));
  EXPECT_TRUE(pacer.due(4000));  // the last always answered
  EXPECT_EQ(pacer.answered(), 300);
  EXPECT_FALSE(pacer.due(9000));
  EXPECT_FALSE(pacer.ask(6999));  // within the period of the held one
  EXPECT_TRUE(pacer.due(7000));
  EXPECT_TRUE(pacer.ask(10000));
  // During a read-back, what it ends with answers a birth message.
  HaBridge bridge = make_bridge();
  bridge.start_read_back();
  EXPECT_EQ(bridge.on_message("homeassistant/status", "online").kind,
            BridgeAction::kNone);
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
    EXPECT_EQ(a.log_line, "a1: command not understood") << bad;
  }
  // A switch takes its two words as they stand, no JSON, no blanks.
  for (const char* bad : {"{\"state\":\"ON\"}", " ON ", "ON\n", "on", "",
                          "{\"state\":\"ON\",\"brightness\":20}"}) {
    BridgeAction a = bridge.on_message("cp290/j4/set", bad);
    EXPECT_EQ(a.kind, BridgeAction::kNone) << bad;
    EXPECT_EQ(a.log_line, "j4: command not understood") << bad;
  }
  EXPECT_EQ(bridge.on_message("cp290/clock/set", "PRESS").kind,
            BridgeAction::kSetClock);
  EXPECT_EQ(bridge.on_message("homeassistant/status", "online").kind,
            BridgeAction::kRediscover);
  for (const char* topic : {"cp290/", "cp290/a1/", "cp290/a1/next/x",
                            "cp290//set", "cp290/box/drift"})
    EXPECT_EQ(bridge.on_message(topic, "ON").kind, BridgeAction::kNone)
        << topic;
  EXPECT_EQ(bridge.on_message("homeassistant/status", "offline").kind,
            BridgeAction::kNone);
  BridgeAction unknown = bridge.on_message("cp290/z9/set", "ON");
  EXPECT_EQ(unknown.kind, BridgeAction::kNone);
  EXPECT_EQ(unknown.log_line, "cp290/z9/set: no such unit: command dropped");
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
