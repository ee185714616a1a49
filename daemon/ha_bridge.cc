#include "daemon/ha_bridge.h"

#include <algorithm>

#include "sim/box_protocol.h"

namespace cp290d {

namespace {

constexpr int kOn = 2, kOff = 3, kFade = 4, kDim = 5, kUp = 6;

Request direct_request(int function, int level, const UnitConfig& unit) {
  uint16_t units = uint16_t(1u << (16 - unit.unit));
  Request r;
  r.code = 1;
  r.data = {uint8_t(level * 16 + function), cp290sim::house_byte(unit.house),
            uint8_t(units & 0xFF), uint8_t(units >> 8)};
  r.data.push_back(cp290sim::sum_bytes(r.data.data(), 4));
  return r;
}

}  // namespace

int level_of_brightness(int brightness) {
  brightness = std::clamp(brightness, 1, 255);
  return 15 - (brightness - 1) * 16 / 255;
}

int brightness_of_level(int level) {
  level = std::clamp(level, 0, 15);
  return 255 - (level * 254 + 7) / 15;
}

HaBridge::HaBridge(BridgeConfig config, std::string version)
    : config_(std::move(config)), version_(std::move(version)), states_(config_.units.size()) {}

std::string HaBridge::bridge_availability_topic() const { return config_.topic + "/bridge/availability"; }
std::string HaBridge::box_availability_topic() const { return config_.topic + "/box/availability"; }
std::string HaBridge::birth_topic() const {
  return config_.status_topic.empty() ? config_.discovery + "/status" : config_.status_topic;
}
std::string HaBridge::device_discovery_topic() const {
  return config_.discovery + "/device/" + config_.id + "/config";
}

std::string HaBridge::unit_topic(const UnitConfig& unit, const char* leaf) const {
  return config_.topic + "/" + unit.key() + "/" + leaf;
}

std::vector<std::string> HaBridge::subscriptions() const {
  // Every command topic, so that one for no unit is seen and logged; the
  // states and discovery payloads the broker kept, to read them back.
  std::string entity = config_.discovery + "/";
  return {birth_topic(),
          config_.topic + "/+/set",
          config_.topic + "/+/state",
          config_.topic + "/+/next",
          config_.topic + "/+/next/attributes",
          device_discovery_topic(),
          entity + "light/+/config",
          entity + "switch/+/config",
          entity + "button/" + config_.id + "_set_clock/config",
          entity + "sensor/+/config"};
}

void HaBridge::add_availability(Json& payload) const {
  // Both must be online: the bridge (its last will says offline) and the
  // box (its heartbeat).
  payload["availability"] = Json::array({Json{{"topic", bridge_availability_topic()}},
                                         Json{{"topic", box_availability_topic()}}});
  payload["availability_mode"] = "all";
}

void HaBridge::add_device_and_origin(Json& payload) const {
  payload["device"] = Json{{"identifiers", Json::array({config_.id})},
                           {"name", "CP290"},
                           {"manufacturer", "X10"},
                           {"model", "CP290"}};
  payload["origin"] = Json{{"name", "cp290d"}, {"sw_version", version_}};
}

std::vector<HaBridge::Component> HaBridge::components() const {
  std::vector<Component> out;
  for (const UnitConfig& u : config_.units) {
    Json fields{{"name", u.name},
                {"unique_id", config_.id + "_" + u.key()},
                {"command_topic", unit_topic(u, "set")},
                {"state_topic", unit_topic(u, "state")}};
    // The box neither flashes nor fades over a time: Home Assistant is
    // not to offer either.
    if (u.dims)
      fields.update(Json{{"schema", "json"},
                         {"brightness", true},
                         {"brightness_scale", 255},
                         {"supported_color_modes", Json::array({"brightness"})},
                         {"flash", false},
                         {"transition", false}});
    else
      fields.update(Json{{"payload_on", "ON"}, {"payload_off", "OFF"}});
    out.push_back({u.key(), u.dims ? "light" : "switch", fields});
  }
  out.push_back({"set_clock", "button",
                 Json{{"name", "Set clock from host"},
                      {"unique_id", config_.id + "_set_clock"},
                      {"command_topic", config_.topic + "/clock/set"},
                      {"payload_press", "PRESS"},
                      {"entity_category", "config"}}});
  for (const UnitConfig& u : config_.units)
    out.push_back({u.key() + "_next", "sensor",
                   Json{{"name", u.name + " next switching"},
                        {"unique_id", config_.id + "_" + u.key() + "_next"},
                        {"state_topic", unit_topic(u, "next")},
                        {"json_attributes_topic", unit_topic(u, "next/attributes")},
                        {"device_class", "timestamp"}}});
  out.push_back({"free_slots", "sensor",
                 Json{{"name", "Free event slots"},
                      {"unique_id", config_.id + "_free_slots"},
                      {"state_topic", config_.topic + "/box/free_slots"},
                      {"state_class", "measurement"},
                      {"entity_category", "diagnostic"}}});
  out.push_back({"clock_drift", "sensor",
                 Json{{"name", "Clock drift"},
                      {"unique_id", config_.id + "_clock_drift"},
                      {"state_topic", config_.topic + "/box/drift"},
                      {"unit_of_measurement", "s"},
                      {"device_class", "duration"},
                      {"state_class", "measurement"},
                      {"entity_category", "diagnostic"}}});
  return out;
}

bool HaBridge::is_component(const std::string& id, const std::string* platform) const {
  for (const Component& c : components())
    if (c.id == id && (!platform || c.platform == *platform)) return true;
  return false;
}

// An id of a component this bridge makes, configured or not.
bool HaBridge::is_own_id(const std::string& id) const {
  UnitConfig unit;
  if (id == "set_clock" || id == "clock_drift" || id == "free_slots") return true;
  std::string key = id.size() > 5 && id.ends_with("_next") ? id.substr(0, id.size() - 5) : id;
  return parse_unit_key(key, unit);
}

std::vector<Publish> HaBridge::discovery() const {
  std::vector<Publish> out;
  if (config_.entity_discovery) {
    for (const Component& c : components()) {
      Json payload = c.fields;
      add_availability(payload);
      add_device_and_origin(payload);
      out.push_back({config_.discovery + "/" + c.platform + "/" + config_.id + "_" + c.id + "/config",
                     json_text(payload)});
    }
    return out;
  }
  Json payload;
  add_device_and_origin(payload);
  add_availability(payload);
  Json& all = payload["components"] = Json::object();
  for (const Component& c : components()) {
    Json& component = all[c.id] = Json{{"platform", c.platform}};
    component.update(c.fields);
  }
  for (const auto& [id, platform] : ghosts_) all[id] = Json{{"platform", platform}};
  out.push_back({device_discovery_topic(), json_text(payload)});
  return out;
}

Publish HaBridge::state_of(size_t index) const {
  const UnitConfig& u = config_.units[index];
  const UnitState& s = states_[index];
  if (!u.dims) return {unit_topic(u, "state"), s.on ? "ON" : "OFF"};
  Json state{{"state", s.on ? "ON" : "OFF"}};
  if (s.on) state["brightness"] = brightness_of_level(s.level);
  return {unit_topic(u, "state"), json_text(state)};
}

std::vector<Publish> HaBridge::states() const {
  std::vector<Publish> out;
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i].known) out.push_back(state_of(i));
  return out;
}

Publish HaBridge::box_availability(bool online) const {
  return {box_availability_topic(), online ? "online" : "offline"};
}

Publish HaBridge::drift(int seconds) const {
  return {config_.topic + "/box/drift", std::to_string(seconds)};
}

std::vector<Publish> HaBridge::schedule(const BoxSchedule& schedule, const struct tm& now) const {
  std::vector<Publish> out;
  for (const UnitConfig& u : config_.units) {
    NextSwitching next = schedule.next(u.house, u.unit, now);
    if (!next.found) {
      out.push_back({unit_topic(u, "next"), "None"});
      out.push_back({unit_topic(u, "next/attributes"), json_text(Json::object())});
      continue;
    }
    out.push_back({unit_topic(u, "next"), iso_time(next.when)});
    // Functions 2 (on) .. 6 (up) by name; next() finds only the four modes.
    std::string function =
        next.function >= 2 && next.function <= 6 ? cp290sim::function_name(next.function) : "";
    std::string mode = cp290sim::mode_name(uint8_t(next.mode));
    out.push_back({unit_topic(u, "next/attributes"),
                   json_text(Json{{"function", function},
                                  {"level", next.level},
                                  {"mode", mode},
                                  {"slot", next.slot}})});
  }
  out.push_back({config_.topic + "/box/free_slots", std::to_string(schedule.free_slots())});
  return out;
}

BridgeAction HaBridge::restore_state(const std::string& topic, const std::string& payload) {
  BridgeAction action;
  for (size_t i = 0; i < config_.units.size(); ++i) {
    const UnitConfig& u = config_.units[i];
    if (topic != unit_topic(u, "state")) continue;
    UnitState& s = states_[i];
    std::string state;
    int brightness = -1;
    // A report since the start knows better.
    if (s.known || !read_command(payload, state, brightness)) return action;
    s.known = true;
    s.on = state == "ON";
    if (u.dims && brightness > 0) s.level = level_of_brightness(brightness);
    action.error = u.key() + ": state read back: " + payload;
    return action;
  }
  return clear_ghost(topic, payload, "state");
}

// What the broker kept of a unit no longer configured goes.
BridgeAction HaBridge::clear_ghost(const std::string& topic, const std::string& payload,
                                   const std::string& what) {
  BridgeAction action;
  if (!payload.empty()) {
    action.publish.push_back({topic, ""});
    action.error = topic + ": no such unit: its retained " + what + " cleared";
  }
  return action;
}

BridgeAction HaBridge::restore_next(const std::string& topic, const std::string& payload) {
  for (const UnitConfig& u : config_.units)
    if (topic == unit_topic(u, "next") || topic == unit_topic(u, "next/attributes")) return {};
  return clear_ghost(topic, payload, "next switching");
}

BridgeAction HaBridge::on_discovery(const std::string& topic, const std::string& payload) {
  BridgeAction action;
  if (payload.empty()) return action;  // removed already
  if (topic == device_discovery_topic()) {
    if (config_.entity_discovery) {
      action.publish.push_back({topic, ""});
      action.error = "device discovery removed: discovery_form is entity";
      return action;
    }
    std::string gone;
    // A component that changed platform is announced anew under its id:
    // the payload holds it once.
    for (const auto& [id, platform] : announced_components(payload)) {
      if (is_component(id) || ghosts_.count(id)) continue;
      ghosts_[id] = platform;
      gone += (gone.empty() ? "" : ", ") + id;
    }
    if (gone.empty()) return action;
    action.publish = discovery();
    action.error = "removed from Home Assistant, no longer configured: " + gone;
    return action;
  }
  // DISCOVERY/PLATFORM/ID_COMPONENT/config, the per-entity form, ours only.
  size_t platform_at = config_.discovery.size() + 1;
  size_t slash = topic.find('/', platform_at);
  if (slash == std::string::npos || topic.size() < slash + 8) return action;
  std::string platform = topic.substr(platform_at, slash - platform_at);
  std::string object = topic.substr(slash + 1, topic.size() - slash - 1 - 7);  // "/config"
  std::string prefix = config_.id + "_";
  if (object.compare(0, prefix.size(), prefix) != 0 || !written_by(payload, "cp290d"))
    return action;
  std::string id = object.substr(prefix.size());
  if (!is_own_id(id)) return action;
  bool current = is_component(id, &platform);
  if (config_.entity_discovery && current) return action;
  if (current) {
    // Home Assistant's migration: the entity lets go of its topic, the
    // device payload takes it over, then the old topic is cleared.
    action.publish.push_back({topic, json_text(Json{{"migrate_discovery", true}})});
    for (const Publish& p : discovery()) action.publish.push_back(p);
    action.error = topic + ": migrated to the device payload";
  } else {
    action.error = topic + ": removed from Home Assistant, no longer configured";
  }
  action.publish.push_back({topic, ""});
  return action;
}

BridgeAction HaBridge::on_message(const std::string& topic, const std::string& payload,
                                  bool retained) {
  BridgeAction action;
  if (topic == birth_topic()) {
    if (payload == "online") action.kind = BridgeAction::kRediscover;
    return action;
  }
  if (topic.compare(0, config_.discovery.size() + 1, config_.discovery + "/") == 0) {
    // Our own payloads come back as they go out; only what the broker kept
    // from before is read.
    return retained ? on_discovery(topic, payload) : action;
  }
  auto ends_with = [&](const std::string& leaf) {
    return topic.size() > leaf.size() && topic.compare(topic.size() - leaf.size(), leaf.size(), leaf) == 0;
  };
  if (ends_with("/state")) return retained ? restore_state(topic, payload) : action;
  if (ends_with("/next") || ends_with("/next/attributes"))
    return retained ? restore_next(topic, payload) : action;
  if (retained) {
    // A command kept by the broker would be sent again at every start.
    action.error = topic + ": retained command ignored";
    return action;
  }
  if (topic == config_.topic + "/clock/set") {
    if (payload == "PRESS") action.kind = BridgeAction::kSetClock;
    else action.error = "clock: payload is not PRESS";
    return action;
  }
  for (const UnitConfig& u : config_.units) {
    if (topic != unit_topic(u, "set")) continue;
    std::string state;
    int brightness = -1;
    if (!read_command(payload, state, brightness)) {
      action.error = u.key() + ": command not understood";
      return action;
    }
    action.kind = BridgeAction::kDirect;
    action.unit = u.key();
    if (state == "OFF" || brightness == 0) action.request = direct_request(kOff, 0, u);
    else if (brightness > 0 && u.dims)
      action.request = direct_request(kDim, level_of_brightness(brightness), u);
    else action.request = direct_request(kOn, 0, u);
    return action;
  }
  action.error = topic + ": no such unit: command dropped";
  return action;
}

void HaBridge::note_direct_command(const Request& request) {
  if (request.code != 1 || request.data.size() < 4) return;
  int function = request.data[0] & 0x0F;
  int house = cp290sim::house_index(request.data[1]);
  uint16_t units = uint16_t(request.data[3] << 8 | request.data[2]);
  for (size_t i = 0; i < config_.units.size(); ++i) {
    const UnitConfig& u = config_.units[i];
    if (u.house != house || !(units & (1u << (16 - u.unit)))) continue;
    bool leveled = function == kDim || function == kUp;
    states_[i].pending = leveled ? request.data[0] >> 4 : -1;
    states_[i].pending_function = leveled ? function : 0;
  }
}

std::vector<Publish> HaBridge::on_report(const Report& report) {
  std::vector<Publish> out;
  if (!report.checksum_ok) return out;
  for (size_t i = 0; i < config_.units.size(); ++i) {
    const UnitConfig& u = config_.units[i];
    if (u.house != report.house || !(report.units & (1u << (16 - u.unit)))) continue;
    UnitState& s = states_[i];
    bool had_pending = s.pending >= 0 && s.pending_function == report.function;
    switch (report.function) {
      case kOn: s.on = true; break;
      case kOff:
      case kFade: s.on = false; break;
      case kDim:
        s.on = true;
        if (had_pending) s.level = s.pending;
        break;
      case kUp:
        s.on = true;
        if (had_pending) s.level = std::max(0, s.level - s.pending);
        break;
      default: continue;
    }
    if (report.function == s.pending_function) s.pending = -1;
    s.known = true;
    out.push_back(state_of(i));
  }
  return out;
}

}  // namespace cp290d
