#include "daemon/ha_bridge.h"

#include <mosquitto.h>

#include <algorithm>

#include "daemon/schedule_topics.h"
#include "wire/names.h"
#include "wire/protocol.h"
#include "wire/records.h"

namespace cp290d {

namespace {

using wire::kDim, wire::kFade, wire::kOff, wire::kOn, wire::kUp;

Request direct_request(int function, int level, const UnitConfig& unit) {
  return Request{
      wire::kDirectCommand,
      wire::direct_command_data({wire::function_byte(function, level),
                                 wire::house_byte(unit.house),
                                 wire::unit_bit(unit.unit)})};
}

// Whether the MQTT filter takes topic. A topic that is itself a filter is
// taken by none (libmosquitto refuses it): the filters wanted here differ
// in one level only, so one with a '+' is covered by no other.
bool matches(const std::string& filter, const std::string& topic) {
  bool result = false;
  return mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &result) ==
             MOSQ_ERR_SUCCESS &&
         result;
}

}  // namespace

// The entities, in the order discovery lists them: a new one is a row
// here and in kEntities, with its handler.
const HaBridge::Entity HaBridge::kUnit{
    .per_unit = true,
    .command = "set",
    .state = "state",
    // The box neither flashes nor fades over a time: Home Assistant is
    // not to offer either.
    .platform = "light",
    .fields =
        R"({"schema":"json","brightness":true,"brightness_scale":255,)"
        R"("supported_color_modes":["brightness"],"flash":false,"transition":false})",
    .switch_platform = "switch",
    .switch_fields = R"({"payload_on":"ON","payload_off":"OFF"})",
    .on_command = &HaBridge::unit_command,
    .kept = "state",
    .on_kept = &HaBridge::restore_state};
const HaBridge::Entity HaBridge::kSetClock{
    .id = "set_clock",
    .name = "Set clock from host",
    .command = "clock/set",
    .platform = "button",
    .fields = R"({"payload_press":"PRESS","entity_category":"config"})",
    .on_command = &HaBridge::set_clock};
const HaBridge::Entity HaBridge::kNextSwitching{
    .per_unit = true,
    .id = "next",
    .name = "next switching",
    .state = "next",
    .attributes = "next/attributes",
    .platform = "sensor",
    .fields = R"({"device_class":"timestamp"})",
    .kept = "next switching"};
const HaBridge::Entity HaBridge::kFreeSlots{
    .id = "free_slots",
    .name = "Free event slots",
    .state = "box/free_slots",
    .platform = "sensor",
    .fields =
        R"({"state_class":"measurement","entity_category":"diagnostic"})"};
const HaBridge::Entity HaBridge::kClockDrift{
    .id = "clock_drift",
    .name = "Clock drift",
    .state = "box/drift",
    .platform = "sensor",
    .fields = R"({"unit_of_measurement":"s","device_class":"duration",)"
              R"("state_class":"measurement","entity_category":"diagnostic"})"};
// Home Assistant serves an image's bytes as they came, with the content
// type given here: the SVG needs no encoding.
const HaBridge::Entity HaBridge::kWeek{
    .id = "week",
    .name = "Week",
    .image = "week",
    .platform = "image",
    .fields = R"({"content_type":"image/svg+xml"})"};
// The event files of the schedule folder; the state is the one the box was
// last brought to.
const HaBridge::Entity HaBridge::kSchedule{
    .id = "schedule",
    .name = "Schedule",
    .command = schedule_topic::kCommand,
    .state = schedule_topic::kState,
    .attributes = schedule_topic::kAttributes,
    .platform = "select",
    .fields = R"({"icon":"mdi:calendar-clock"})",
    .on_command = &HaBridge::select_schedule,
    .kept = "schedule",
    .on_kept = &HaBridge::keep_schedule,
    .shown = &HaBridge::schedule_shown,
    .more_fields = &HaBridge::schedule_options};
const HaBridge::Entity HaBridge::kLastScheduleUpdate{
    .id = "last_schedule_update",
    .name = "Last schedule update",
    .state = schedule_topic::kLastUpdate,
    .attributes = schedule_topic::kLastUpdateAttributes,
    .platform = "sensor",
    .fields = R"({"device_class":"timestamp","entity_category":"diagnostic"})",
    .shown = &HaBridge::schedule_shown};
const HaBridge::Entity* const HaBridge::kEntities[] = {
    &kUnit,  &kSetClock, &kNextSwitching,     &kFreeSlots, &kClockDrift,
    &kWeek, &kSchedule, &kLastScheduleUpdate};

bool RediscoveryPacer::ask(int64_t now_ms) {
  if (sent_ && now_ms - last_ms_ < period_ms_) {
    ++held_;
    return false;
  }
  sent_ = true;
  last_ms_ = now_ms;
  answered_ = held_ + 1;
  held_ = 0;
  return true;
}

bool RediscoveryPacer::due(int64_t now_ms) {
  if (!held_ || now_ms - last_ms_ < period_ms_) return false;
  last_ms_ = now_ms;
  answered_ = held_;
  held_ = 0;
  return true;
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
    : config_(std::move(config)),
      version_(std::move(version)),
      states_(config_.units.size()) {}

std::string HaBridge::bridge_availability_topic() const {
  return config_.topic + "/bridge/availability";
}
std::string HaBridge::box_availability_topic() const {
  return config_.topic + "/box/availability";
}
std::string HaBridge::birth_topic() const {
  return config_.status_topic.empty() ? config_.discovery + "/status"
                                      : config_.status_topic;
}
std::string HaBridge::read_back_topic() const {
  return config_.topic + "/bridge/read_back";
}
std::string HaBridge::removed_topic() const {
  return config_.topic + "/bridge/removed";
}
std::string HaBridge::device_discovery_topic() const {
  return config_.discovery + "/device/" + config_.id + "/config";
}

std::string HaBridge::own_topic(const char* ending) const {
  return config_.topic + "/" + ending;
}

std::string HaBridge::unit_topic(const UnitConfig& unit,
                                 const char* ending) const {
  return config_.topic + "/" + unit.key() + "/" + ending;
}

std::vector<std::string> HaBridge::subscriptions() const {
  // Every topic of a unit, configured or not, so that a command for no
  // unit is seen and logged and what the broker kept of one is cleared;
  // the box's own command topics; the discovery payloads the broker kept,
  // to read them back. None that another of them covers: the broker
  // would send its messages twice.
  std::vector<std::string> wanted{birth_topic()};
  for (const Entity* e : kEntities)
    for (const char* ending : {e->command, e->state, e->attributes})
      if (*ending && (e->per_unit || ending == e->command ||
                      (ending == e->state && e->on_kept)))
        wanted.push_back(config_.topic + (e->per_unit ? "/+/" : "/") + ending);
  wanted.push_back(read_back_topic());
  wanted.push_back(removed_topic());
  wanted.push_back(device_discovery_topic());
  for (const Entity* e : kEntities)
    for (const char* platform : {e->platform, e->switch_platform})
      if (platform)
        wanted.push_back(config_.discovery + "/" + platform + "/" +
                         (e->per_unit ? "+" : config_.id + "_" + e->id) +
                         "/config");
  std::vector<std::string> out;
  for (const std::string& t : wanted) {
    bool covered = std::any_of(
        wanted.begin(), wanted.end(),
        [&](const std::string& f) { return f != t && matches(f, t); });
    if (!covered && std::find(out.begin(), out.end(), t) == out.end())
      out.push_back(t);
  }
  return out;
}

void HaBridge::add_availability(Json& payload) const {
  // Both must be online: the bridge (its last will says offline) and the
  // box (its heartbeat).
  payload["availability"] =
      Json::array({Json{{"topic", bridge_availability_topic()}},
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
  auto add = [&](const Entity& e, const UnitConfig* u) {
    if (e.shown && !(this->*e.shown)()) return;
    auto topic_of = [&](const char* ending) {
      return u ? unit_topic(*u, ending) : own_topic(ending);
    };
    std::string id =
        u ? u->key() + (*e.id ? std::string("_") + e.id : "") : e.id;
    bool other = u && !u->dims && e.switch_platform;
    Json fields{
        {"name",
         u ? u->name + (*e.name ? std::string(" ") + e.name : "") : e.name},
        {"unique_id", config_.id + "_" + id}};
    if (*e.command) fields["command_topic"] = topic_of(e.command);
    if (*e.state) fields["state_topic"] = topic_of(e.state);
    if (*e.attributes) fields["json_attributes_topic"] = topic_of(e.attributes);
    if (*e.image) fields["image_topic"] = topic_of(e.image);
    fields.update(parse_json(other ? e.switch_fields : e.fields));
    if (e.more_fields) (this->*e.more_fields)(fields);
    out.push_back(
        {id, other ? e.switch_platform : e.platform, std::move(fields)});
  };
  for (const Entity* e : kEntities) {
    if (!e->per_unit)
      add(*e, nullptr);
    else
      for (const UnitConfig& u : config_.units) add(*e, &u);
  }
  return out;
}

bool HaBridge::is_component(const std::string& id,
                            const std::string* platform) const {
  for (const Component& c : components())
    if (c.id == id && (!platform || c.platform == *platform)) return true;
  return false;
}

// An id of a component this bridge makes, configured or not.
bool HaBridge::is_own_id(const std::string& id) const {
  UnitConfig unit;
  for (const Entity* e : kEntities) {
    if (!e->per_unit) {
      if (id == e->id) return true;
      continue;
    }
    std::string suffix = *e->id ? std::string("_") + e->id : "";
    if (id.size() > suffix.size() && id.ends_with(suffix) &&
        parse_unit_key(id.substr(0, id.size() - suffix.size()), unit))
      return true;
  }
  return false;
}

std::vector<Publish> HaBridge::discovery() const {
  std::vector<Publish> out;
  if (config_.entity_discovery) {
    for (const Component& c : components()) {
      Json payload = c.fields;
      add_availability(payload);
      add_device_and_origin(payload);
      out.push_back({config_.discovery + "/" + c.platform + "/" + config_.id +
                         "_" + c.id + "/config",
                     json_text(payload)});
    }
    return out;
  }
  out.push_back(device_payload({}, {}));
  return out;
}

Publish HaBridge::device_payload(
    const std::map<std::string, std::string>& removals,
    const std::map<std::string, std::string>& except) const {
  Json payload;
  add_device_and_origin(payload);
  add_availability(payload);
  Json& all = payload["components"] = Json::object();
  for (const Component& c : components()) {
    if (except.count(c.id)) continue;
    Json& component = all[c.id] = Json{{"platform", c.platform}};
    component.update(c.fields);
  }
  for (const auto& [id, platform] : removals)
    all[id] = Json{{"platform", platform}};
  return {device_discovery_topic(), json_text(payload)};
}

Publish HaBridge::start_read_back() {
  reading_back_ = true;
  device_retained_ = removed_retained_ = false;
  retained_components_.clear();
  migrate_.clear();
  clear_.clear();
  return {read_back_topic(), std::to_string(++read_back_token_), false};
}

void HaBridge::read_removed(const std::string& payload) {
  removed_retained_ = true;
  Json removed = parse_json(payload);
  if (!removed.is_object()) return;
  for (const auto& [id, platform] : removed.items())
    if (platform.is_string() && is_own_id(id) && !is_component(id))
      ghosts_[id] = platform.get<std::string>();
}

std::vector<Publish> HaBridge::settle(std::string& log) {
  reading_back_ = false;
  std::vector<Publish> out;
  // Components of the earlier device payload: no longer configured, or
  // now of another platform (Home Assistant keys them by platform: the
  // old one stays loaded beside the new one unless removed).
  std::map<std::string, std::string> changed;
  for (const auto& [id, platform] : retained_components_) {
    if (!is_own_id(id) || is_component(id, &platform)) continue;
    if (is_component(id))
      changed[id] = platform;
    else
      ghosts_[id] = platform;
  }
  std::map<std::string, std::string> removals = ghosts_;
  removals.insert(changed.begin(), changed.end());
  log = "discovery sent";
  auto note = [&](const std::string& line) { log += "; " + line; };
  std::string gone;
  for (const auto& [id, platform] : ghosts_)
    gone += (gone.empty() ? "" : ", ") + id;
  if (!gone.empty())
    note("removed from Home Assistant, no longer configured: " + gone);
  for (const auto& [id, platform] : changed)
    note(id + ": its " + platform + " removed from Home Assistant");
  Json migrate{{"migrate_discovery", true}};
  if (!config_.entity_discovery) {
    for (const std::string& topic : migrate_)
      out.push_back({topic, json_text(migrate)});
    if (!removals.empty()) out.push_back(device_payload(removals, changed));
    out.push_back(device_payload({}, {}));
  } else {
    // Back to one payload each: the device's components let go of their
    // unique ids first, and clearing the device topic then removes nothing.
    if (device_retained_) {
      if (!removals.empty()) out.push_back(device_payload(removals, changed));
      out.push_back({device_discovery_topic(), json_text(migrate)});
      note("device payload migrated to one payload each");
    }
    for (const Publish& p : discovery()) out.push_back(p);
    if (device_retained_) out.push_back({device_discovery_topic(), ""});
  }
  for (const std::vector<std::string>* topics : {&migrate_, &clear_})
    for (const std::string& topic : *topics) out.push_back({topic, ""});
  if (!ghosts_.empty()) {
    Json removed = Json::object();
    for (const auto& [id, platform] : ghosts_) removed[id] = platform;
    out.push_back({removed_topic(), json_text(removed)});
  } else if (removed_retained_) {
    out.push_back({removed_topic(), ""});
  }
  for (const Publish& p : states()) out.push_back(p);
  return out;
}

Publish HaBridge::state_of(size_t index) const {
  const UnitConfig& u = config_.units[index];
  const UnitState& s = states_[index];
  if (!u.dims) return {unit_topic(u, kUnit.state), s.on ? "ON" : "OFF"};
  Json state{{"state", s.on ? "ON" : "OFF"}};
  if (s.on) state["brightness"] = brightness_of_level(s.level);
  return {unit_topic(u, kUnit.state), json_text(state)};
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
  return {own_topic(kClockDrift.state), std::to_string(seconds)};
}

std::vector<Publish> HaBridge::schedule(const BoxSchedule& schedule,
                                        const struct tm& now) const {
  std::vector<Publish> out;
  for (const UnitConfig& u : config_.units) {
    NextSwitching next = schedule.next(u.house, u.unit, now);
    if (!next.found) {
      out.push_back({unit_topic(u, kNextSwitching.state), "None"});
      out.push_back({unit_topic(u, kNextSwitching.attributes),
                     json_text(Json::object())});
      continue;
    }
    out.push_back({unit_topic(u, kNextSwitching.state), iso_time(next.when)});
    // Functions on .. up by name; next() finds only the four modes.
    std::string function = next.function >= kOn && next.function <= kUp
                               ? wire::function_name(next.function)
                               : "";
    std::string mode = wire::mode_name(uint8_t(next.mode));
    out.push_back({unit_topic(u, kNextSwitching.attributes),
                   json_text(Json{{"function", function},
                                  {"level", next.level},
                                  {"mode", mode},
                                  {"slot", next.slot}})});
  }
  out.push_back(
      {own_topic(kFreeSlots.state), std::to_string(schedule.free_slots())});
  return out;
}

Publish HaBridge::week(const std::string& svg) const {
  return {own_topic(kWeek.image), svg};
}

const HaBridge::Entity* HaBridge::entity_of(const std::string& topic,
                                            size_t& unit, bool& command) const {
  std::string prefix = config_.topic + "/";
  if (!topic.starts_with(prefix)) return nullptr;
  std::string ending = topic.substr(prefix.size());
  auto is = [](const std::string& text, const char* want) {
    return *want && text == want;
  };
  command = true;
  for (const Entity* e : kEntities) {
    if (e->per_unit) continue;
    if (is(ending, e->command)) return e;
    // One of the box's own whose state the broker keeps for it.
    if (e->on_kept && is(ending, e->state)) {
      command = false;
      return e;
    }
  }
  size_t slash = ending.find('/');
  if (slash == std::string::npos) return nullptr;
  std::string key = ending.substr(0, slash), rest = ending.substr(slash + 1);
  for (const Entity* e : kEntities) {
    if (!e->per_unit || !(is(rest, e->command) || is(rest, e->state) ||
                          is(rest, e->attributes)))
      continue;
    command = is(rest, e->command);
    for (unit = 0;
         unit < config_.units.size() && config_.units[unit].key() != key;
         ++unit) {
    }
    return e;
  }
  return nullptr;
}

BridgeAction HaBridge::restore_state(size_t unit, const std::string& payload) {
  BridgeAction action;
  const UnitConfig& u = config_.units[unit];
  UnitState& s = states_[unit];
  std::string state;
  int brightness = -1;
  // A report since the start knows better.
  if (s.known || payload.empty()) return action;
  if (!read_command(payload, state, brightness)) {
    action.publish.push_back({unit_topic(u, kUnit.state), ""});
    action.log_line = u.key() + ": retained state not readable (" +
                      std::to_string(payload.size()) + " bytes): cleared";
    return action;
  }
  s.known = true;
  s.on = state == "ON";
  if (u.dims && brightness > 0) s.level = level_of_brightness(brightness);
  action.log_line = u.key() + ": state read back: " + payload;
  return action;
}

// What the broker kept of a unit no longer configured goes.
BridgeAction HaBridge::clear_ghost(const std::string& topic,
                                   const std::string& payload,
                                   const std::string& what) {
  BridgeAction action;
  if (!payload.empty()) {
    action.publish.push_back({topic, ""});
    action.log_line =
        topic + ": no such unit: its retained " + what + " cleared";
  }
  return action;
}

BridgeAction HaBridge::on_discovery(const std::string& topic,
                                    const std::string& payload) {
  BridgeAction action;
  if (payload.empty()) return action;  // removed already
  if (topic == device_discovery_topic()) {
    if (!written_by(payload, "cp290d")) return action;
    device_retained_ = true;
    retained_components_ = device_components(payload);
    return action;
  }
  // DISCOVERY/PLATFORM/ID_COMPONENT/config, the per-entity form, ours only.
  size_t platform_at = config_.discovery.size() + 1;
  size_t slash = topic.find('/', platform_at);
  if (slash == std::string::npos || topic.size() < slash + 8) return action;
  std::string platform = topic.substr(platform_at, slash - platform_at);
  std::string object =
      topic.substr(slash + 1, topic.size() - slash - 1 - 7);  // "/config"
  std::string prefix = config_.id + "_";
  if (object.compare(0, prefix.size(), prefix) != 0 ||
      !written_by(payload, "cp290d"))
    return action;
  std::string id = object.substr(prefix.size());
  if (!is_own_id(id)) return action;
  bool current = is_component(id, &platform);
  if (config_.entity_discovery && current) return action;
  if (current) {
    // Home Assistant's migration: the entity lets go of its topic, the
    // device payload takes it over, then the old topic is cleared.
    migrate_.push_back(topic);
    action.log_line = topic + ": migrated to the device payload";
  } else {
    clear_.push_back(topic);
    action.log_line =
        topic + ": removed from Home Assistant, no longer configured";
  }
  return action;
}

BridgeAction HaBridge::unit_command(size_t unit, const std::string& payload) {
  BridgeAction action;
  const UnitConfig& u = config_.units[unit];
  std::string state;
  int brightness = -1;
  // A switch takes its two words as they stand, as Home Assistant sends them.
  bool plain = payload == "ON" || payload == "OFF";
  if (u.dims ? !read_command(payload, state, brightness) : !plain) {
    action.log_line = u.key() + ": command not understood";
    return action;
  }
  if (!u.dims) state = payload;
  action.kind = BridgeAction::kDirect;
  action.unit = u.key();
  if (state == "OFF" || brightness == 0)
    action.request = direct_request(kOff, 0, u);
  else if (brightness > 0 && u.dims)
    action.request = direct_request(kDim, level_of_brightness(brightness), u);
  else
    action.request = direct_request(kOn, 0, u);
  return action;
}

bool HaBridge::set_schedule_options(const std::vector<std::string>& options) {
  bool changed = !schedule_shown_ || options != schedule_options_;
  schedule_shown_ = true;
  schedule_options_ = options;
  return changed;
}

void HaBridge::schedule_options(Json& fields) const {
  fields["options"] = schedule_options_;
}

// The payload is checked against the options where they are read.
BridgeAction HaBridge::schedule_action(BridgeAction::Kind kind,
                                       const std::string& payload) const {
  BridgeAction action;
  if (!schedule_shown_) return action;
  action.kind = kind;
  action.option = payload;
  return action;
}

BridgeAction HaBridge::select_schedule(size_t, const std::string& payload) {
  return schedule_action(BridgeAction::kSchedule, payload);
}

BridgeAction HaBridge::keep_schedule(size_t, const std::string& payload) {
  return schedule_action(BridgeAction::kScheduleKept, payload);
}

BridgeAction HaBridge::set_clock(size_t, const std::string& payload) {
  BridgeAction action;
  if (payload == "PRESS")
    action.kind = BridgeAction::kSetClock;
  else
    action.log_line = "clock: payload is not PRESS";
  return action;
}

BridgeAction HaBridge::on_message(const std::string& topic,
                                  const std::string& payload, bool retained) {
  BridgeAction action;
  if (topic == birth_topic()) {
    // During a read-back, what it ends with answers this too.
    if (payload == "online" && !reading_back_)
      action.kind = BridgeAction::kRediscover;
    return action;
  }
  if (topic == read_back_topic()) {
    if (reading_back_ && payload == std::to_string(read_back_token_)) {
      action.kind = BridgeAction::kSettle;
      action.publish = settle(action.log_line);
    }
    return action;
  }
  // Our own payloads come back as they go out; only what the broker kept
  // from before is read, before anything is announced.
  bool reading = retained && reading_back_;
  if (topic == removed_topic()) {
    if (reading && !payload.empty()) read_removed(payload);
    return action;
  }
  if (topic.compare(0, config_.discovery.size() + 1, config_.discovery + "/") ==
      0)
    return reading ? on_discovery(topic, payload) : action;
  size_t unit = 0;
  bool command = false;
  const Entity* entity = entity_of(topic, unit, command);
  bool known = entity && (!entity->per_unit || unit < config_.units.size());
  if (entity && !command) {
    // A unit's state: what the broker kept is read back, our own echo is not.
    if (!retained) return action;
    if (!known) return clear_ghost(topic, payload, entity->kept);
    return entity->on_kept ? (this->*entity->on_kept)(unit, payload) : action;
  }
  if (retained) {
    // A command kept by the broker would be sent again at every start.
    action.log_line = topic + ": retained command ignored";
    return action;
  }
  if (!known) {
    action.log_line = topic + ": no such unit: command dropped";
    return action;
  }
  return (this->*entity->on_command)(unit, payload);
}

void HaBridge::note_direct_command(const Request& request) {
  // The four bytes the checksum sums are enough here.
  if (request.code != wire::kDirectCommand ||
      request.data.size() < size_t(wire::kDirectChecksum))
    return;
  const wire::DirectCommand c =
      wire::decode_direct_command(request.data.data());
  int function = wire::function_code(c.function);
  int house = wire::house_index(c.house);
  for (size_t i = 0; i < config_.units.size(); ++i) {
    const UnitConfig& u = config_.units[i];
    if (u.house != house || !(c.units & wire::unit_bit(u.unit))) continue;
    bool leveled = function == kDim || function == kUp;
    states_[i].pending = leveled ? wire::function_level(c.function) : -1;
    states_[i].pending_function = leveled ? function : 0;
  }
}

std::vector<Publish> HaBridge::on_report(const Report& report) {
  std::vector<Publish> out;
  if (!report.checksum_ok) return out;
  for (size_t i = 0; i < config_.units.size(); ++i) {
    const UnitConfig& u = config_.units[i];
    if (u.house != report.house || !(report.units & wire::unit_bit(u.unit)))
      continue;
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
