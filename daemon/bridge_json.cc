#include "daemon/bridge_json.h"

#include <cctype>

namespace cp290d {

namespace {

// The string at key; "" when there is none or it is not a string.
std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Json parse_json(const std::string& text) {
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string json_text(const Json& value) {
  // Every text the bridge writes is UTF-8 already; a stray byte is
  // replaced rather than thrown about.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool read_command(const std::string& payload, std::string& state,
                  int& brightness) {
  brightness = -1;
  size_t begin = 0, end = payload.size();
  while (begin < end &&
         std::isspace(static_cast<unsigned char>(payload[begin])))
    ++begin;
  if (begin == end || payload[begin] != '{') {
    while (end > begin &&
           std::isspace(static_cast<unsigned char>(payload[end - 1])))
      --end;
    state = payload.substr(begin, end - begin);
    return state == "ON" || state == "OFF";
  }
  Json command = parse_json(payload);
  if (!command.is_object()) return false;
  state.clear();
  if (auto it = command.find("state"); it != command.end()) {
    if (!it->is_string()) return false;
    state = it->get<std::string>();
  }
  if (auto it = command.find("brightness"); it != command.end()) {
    if (!it->is_number_integer()) return false;
    auto value = it->get<int64_t>();
    if (value < 0 || value > 255) return false;
    brightness = int(value);
  }
  if (state.empty() && brightness >= 0) state = brightness > 0 ? "ON" : "OFF";
  return state == "ON" || state == "OFF";
}

std::map<std::string, std::string> announced_components(
    const std::string& payload) {
  std::map<std::string, std::string> found;
  Json device = parse_json(payload);
  if (!device.is_object()) return found;
  auto components = device.find("components");
  if (components == device.end() || !components->is_object()) return found;
  for (const auto& [id, component] : components->items())
    if (component.is_object() && component.contains("unique_id"))
      found[id] = string_member(component, "platform");
  return found;
}

bool written_by(const std::string& payload, const std::string& origin) {
  Json discovery = parse_json(payload);
  if (!discovery.is_object()) return false;
  auto it = discovery.find("origin");
  return it != discovery.end() && it->is_object() &&
         string_member(*it, "name") == origin;
}

}  // namespace cp290d
