#include "daemon/ha_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "sim/box_protocol.h"

namespace cp290d {

namespace {

constexpr int kOn = 2, kOff = 3, kFade = 4, kDim = 5, kUp = 6;

void skip_blanks(const std::string& s, size_t& i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

// A JSON string at i (escapes kept as the character after the backslash,
// enough for the words a command carries).
bool read_json_string(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  out.clear();
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    if (s[i] == '\\' && ++i >= s.size()) return false;
    out += s[i];
  }
  return false;
}

// Any JSON value at i, skipped; numbers are also read into number.
bool skip_json_value(const std::string& s, size_t& i, double* number) {
  skip_blanks(s, i);
  if (i >= s.size()) return false;
  std::string ignored;
  if (s[i] == '"') return read_json_string(s, i, ignored);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        if (!read_json_string(s, i, ignored)) return false;
        --i;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if ((s[i] == '}' || s[i] == ']') && --depth == 0) {
        ++i;
        return true;
      }
    }
    return false;
  }
  size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' &&
         !std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  std::string word = s.substr(start, i - start);
  if (word.empty()) return false;
  if (number) {
    char* end = nullptr;
    *number = std::strtod(word.c_str(), &end);
    if (*end) *number = -1;
  }
  return true;
}

// A JSON object at i, each member's value handed to member (which reads
// or skips it).
bool read_json_object(const std::string& s, size_t& i,
                      const std::function<bool(const std::string& key, size_t& i)>& member) {
  skip_blanks(s, i);
  if (i >= s.size() || s[i] != '{') return false;
  ++i;
  for (;;) {
    skip_blanks(s, i);
    if (i < s.size() && s[i] == '}') return ++i, true;
    std::string key;
    if (!read_json_string(s, i, key)) return false;
    skip_blanks(s, i);
    if (i >= s.size() || s[i++] != ':') return false;
    skip_blanks(s, i);
    if (!member(key, i)) return false;
    skip_blanks(s, i);
    if (i < s.size() && s[i] == ',') ++i;
    else if (i >= s.size() || s[i] != '}') return false;
  }
}

// The components of a device payload that are announced (have a
// unique_id), with their platforms.
std::map<std::string, std::string> announced_components(const std::string& payload) {
  std::map<std::string, std::string> found;
  size_t i = 0;
  read_json_object(payload, i, [&](const std::string& key, size_t& at) {
    if (key != "components") return skip_json_value(payload, at, nullptr);
    return read_json_object(payload, at, [&](const std::string& id, size_t& in) {
      std::string platform;
      bool announced = false;
      bool ok = read_json_object(payload, in, [&](const std::string& option, size_t& v) {
        if (option == "platform") return read_json_string(payload, v, platform);
        announced |= option == "unique_id";
        return skip_json_value(payload, v, nullptr);
      });
      if (ok && announced) found[id] = platform;
      return ok;
    });
  });
  return found;
}

// {"state": "ON", "brightness": 128, ...}: the state, and the brightness
// when given (else -1). Plain ON and OFF are taken too.
bool read_command(const std::string& payload, std::string& state, int& brightness) {
  brightness = -1;
  size_t i = 0;
  skip_blanks(payload, i);
  if (i >= payload.size() || payload[i] != '{') {
    state = payload;
    while (!state.empty() && std::isspace(static_cast<unsigned char>(state.back())))
      state.pop_back();
    state.erase(0, i);
    return state == "ON" || state == "OFF";
  }
  state.clear();
  ++i;
  for (;;) {
    skip_blanks(payload, i);
    if (i < payload.size() && payload[i] == '}') break;
    std::string key;
    if (!read_json_string(payload, i, key)) return false;
    skip_blanks(payload, i);
    if (i >= payload.size() || payload[i++] != ':') return false;
    skip_blanks(payload, i);
    if (key == "state") {
      if (!read_json_string(payload, i, state)) return false;
    } else {
      double number = -1;
      if (!skip_json_value(payload, i, key == "brightness" ? &number : nullptr)) return false;
      if (key == "brightness") {
        if (!(number >= 0 && number <= 255)) return false;  // NaN too
        brightness = int(number + 0.5);
      }
    }
    skip_blanks(payload, i);
    if (i < payload.size() && payload[i] == ',') ++i;
    else if (i >= payload.size() || payload[i] != '}') return false;
  }
  if (state.empty() && brightness >= 0) state = brightness > 0 ? "ON" : "OFF";
  return state == "ON" || state == "OFF";
}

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

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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

std::string HaBridge::availability() const {
  // Both must be online: the bridge (its last will says offline) and the
  // box (its heartbeat).
  return "\"availability\":[{\"topic\":" + json_string(bridge_availability_topic()) +
         "},{\"topic\":" + json_string(box_availability_topic()) +
         "}],\"availability_mode\":\"all\"";
}

std::string HaBridge::device_and_origin() const {
  return "\"device\":{\"identifiers\":[" + json_string(config_.id) +
         "],\"name\":\"CP290\",\"manufacturer\":\"X10\",\"model\":\"CP290\"},"
         "\"origin\":{\"name\":\"cp290d\",\"sw_version\":" + json_string(version_) + "}";
}

std::vector<HaBridge::Component> HaBridge::components() const {
  std::vector<Component> out;
  for (const UnitConfig& u : config_.units) {
    std::string body = "\"name\":" + json_string(u.name) +
                       ",\"unique_id\":" + json_string(config_.id + "_" + u.key()) +
                       ",\"command_topic\":" + json_string(unit_topic(u, "set")) +
                       ",\"state_topic\":" + json_string(unit_topic(u, "state"));
    // The box neither flashes nor fades over a time: Home Assistant is
    // not to offer either.
    if (u.dims)
      body += ",\"schema\":\"json\",\"brightness\":true,\"brightness_scale\":255,"
              "\"supported_color_modes\":[\"brightness\"],\"flash\":false,\"transition\":false";
    else
      body += ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
    out.push_back({u.key(), u.dims ? "light" : "switch", body});
  }
  out.push_back({"set_clock", "button",
                 "\"name\":\"Set clock from host\",\"unique_id\":" +
                     json_string(config_.id + "_set_clock") +
                     ",\"command_topic\":" + json_string(config_.topic + "/clock/set") +
                     ",\"payload_press\":\"PRESS\",\"entity_category\":\"config\""});
  for (const UnitConfig& u : config_.units) {
    out.push_back({u.key() + "_next", "sensor",
                   "\"name\":" + json_string(u.name + " next switching") +
                       ",\"unique_id\":" + json_string(config_.id + "_" + u.key() + "_next") +
                       ",\"state_topic\":" + json_string(unit_topic(u, "next")) +
                       ",\"json_attributes_topic\":" + json_string(unit_topic(u, "next/attributes")) +
                       ",\"device_class\":\"timestamp\""});
  }
  out.push_back({"free_slots", "sensor",
                 "\"name\":\"Free event slots\",\"unique_id\":" +
                     json_string(config_.id + "_free_slots") +
                     ",\"state_topic\":" + json_string(config_.topic + "/box/free_slots") +
                     ",\"state_class\":\"measurement\",\"entity_category\":\"diagnostic\""});
  out.push_back({"clock_drift", "sensor",
                 "\"name\":\"Clock drift\",\"unique_id\":" +
                     json_string(config_.id + "_clock_drift") +
                     ",\"state_topic\":" + json_string(config_.topic + "/box/drift") +
                     ",\"unit_of_measurement\":\"s\",\"device_class\":\"duration\","
                     "\"state_class\":\"measurement\",\"entity_category\":\"diagnostic\""});
  return out;
}

bool HaBridge::is_component(const std::string& id, const std::string& platform) const {
  for (const Component& c : components())
    if (c.id == id && c.platform == platform) return true;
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
  std::string common = availability() + "," + device_and_origin();
  if (config_.entity_discovery) {
    for (const Component& c : components())
      out.push_back({config_.discovery + "/" + c.platform + "/" + config_.id + "_" + c.id + "/config",
                     "{" + c.body + "," + common + "}"});
    return out;
  }
  std::string body = "{" + device_and_origin() + "," + availability() + ",\"components\":{";
  bool first = true;
  for (const Component& c : components()) {
    body += (first ? "" : ",") + json_string(c.id) + ":{\"platform\":" + json_string(c.platform) +
            "," + c.body + "}";
    first = false;
  }
  for (const auto& [id, platform] : ghosts_)
    body += (first ? "" : ",") + json_string(id) + ":{\"platform\":" + json_string(platform) + "}";
  out.push_back({device_discovery_topic(), body + "}}"});
  return out;
}

Publish HaBridge::state_of(size_t index) const {
  const UnitConfig& u = config_.units[index];
  const UnitState& s = states_[index];
  std::string payload;
  if (!u.dims) payload = s.on ? "ON" : "OFF";
  else if (!s.on) payload = "{\"state\":\"OFF\"}";
  else payload = "{\"state\":\"ON\",\"brightness\":" + std::to_string(brightness_of_level(s.level)) + "}";
  return {unit_topic(u, "state"), payload};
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
      out.push_back({unit_topic(u, "next/attributes"), "{}"});
      continue;
    }
    out.push_back({unit_topic(u, "next"), iso_time(next.when)});
    // Functions 2 (on) .. 6 (up) by name; next() finds only the four modes.
    std::string function =
        next.function >= 2 && next.function <= 6 ? cp290sim::function_name(next.function) : "";
    std::string mode = cp290sim::mode_name(uint8_t(next.mode));
    out.push_back({unit_topic(u, "next/attributes"),
                   "{\"function\":" + json_string(function) + ",\"level\":" + std::to_string(next.level) +
                       ",\"mode\":" + json_string(mode) + ",\"slot\":" + std::to_string(next.slot) + "}"});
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
    for (const auto& [id, platform] : announced_components(payload)) {
      if (is_component(id, platform) || ghosts_.count(id)) continue;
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
  if (object.compare(0, prefix.size(), prefix) != 0 ||
      payload.find("\"origin\":{\"name\":\"cp290d\"") == std::string::npos)
    return action;
  std::string id = object.substr(prefix.size());
  if (!is_own_id(id)) return action;
  bool current = is_component(id, platform);
  if (config_.entity_discovery && current) return action;
  if (current) {
    // Home Assistant's migration: the entity lets go of its topic, the
    // device payload takes it over, then the old topic is cleared.
    action.publish.push_back({topic, "{\"migrate_discovery\":true}"});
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
