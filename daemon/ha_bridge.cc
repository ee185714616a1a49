#include "daemon/ha_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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
std::string HaBridge::birth_topic() const { return config_.discovery + "/status"; }

std::string HaBridge::unit_topic(const UnitConfig& unit, const char* leaf) const {
  return config_.topic + "/" + unit.key() + "/" + leaf;
}

std::vector<std::string> HaBridge::subscriptions() const {
  // Every command topic, so that one for no unit is seen and logged.
  return {birth_topic(), config_.topic + "/+/set"};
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

std::vector<Publish> HaBridge::discovery() const {
  std::vector<Publish> out;
  std::string common = availability() + "," + device_and_origin();
  for (const UnitConfig& u : config_.units) {
    std::string id = config_.id + "_" + u.key();
    std::string body = "{\"name\":" + json_string(u.name) + ",\"unique_id\":" + json_string(id) +
                       ",\"command_topic\":" + json_string(unit_topic(u, "set")) +
                       ",\"state_topic\":" + json_string(unit_topic(u, "state")) + ",";
    if (u.dims)
      body += "\"schema\":\"json\",\"brightness\":true,\"brightness_scale\":255,"
              "\"supported_color_modes\":[\"brightness\"],";
    else
      body += "\"payload_on\":\"ON\",\"payload_off\":\"OFF\",";
    body += common + "}";
    out.push_back({config_.discovery + (u.dims ? "/light/" : "/switch/") + id + "/config", body});
  }
  std::string button = config_.id + "_set_clock";
  out.push_back({config_.discovery + "/button/" + button + "/config",
                 "{\"name\":\"Set clock from host\",\"unique_id\":" + json_string(button) +
                     ",\"command_topic\":" + json_string(config_.topic + "/clock/set") +
                     ",\"payload_press\":\"PRESS\",\"entity_category\":\"config\"," + common +
                     "}"});
  std::string sensor = config_.id + "_clock_drift";
  out.push_back({config_.discovery + "/sensor/" + sensor + "/config",
                 "{\"name\":\"Clock drift\",\"unique_id\":" + json_string(sensor) +
                     ",\"state_topic\":" + json_string(config_.topic + "/box/drift") +
                     ",\"unit_of_measurement\":\"s\",\"device_class\":\"duration\","
                     "\"state_class\":\"measurement\",\"entity_category\":\"diagnostic\"," +
                     common + "}"});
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

BridgeAction HaBridge::on_message(const std::string& topic, const std::string& payload) const {
  BridgeAction action;
  if (topic == birth_topic()) {
    if (payload == "online") action.kind = BridgeAction::kRediscover;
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
