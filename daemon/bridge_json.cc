#include "daemon/bridge_json.h"

#include <cctype>
#include <set>
#include <vector>

namespace cp290d {

namespace {

// Payloads longer than this are none of Home Assistant's: refused unread.
constexpr size_t kMaxPayload = 4096;
constexpr int kMaxDepth = 32;

// A pass over the text that sees what the library's own parse lets by: a
// key twice in one object (the last would win), and nesting past a bound.
class KeyChecker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    objects_.emplace_back();
    return objects_.size() + arrays_ <= kMaxDepth;
  }
  bool key(string_t& name) override {
    return objects_.back().insert(name).second;
  }
  bool end_object() override {
    objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    // Keys of an object inside an array are that object's own.
    ++arrays_;
    return objects_.size() + arrays_ <= kMaxDepth;
  }
  bool end_array() override {
    --arrays_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> objects_;
  size_t arrays_ = 0;
};

// The string at key; "" when there is none or it is not a string.
std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Json parse_json(const std::string& text) {
  KeyChecker checker;
  if (!Json::sax_parse(text, &checker)) return Json(Json::value_t::discarded);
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
  if (payload.size() > kMaxPayload) return false;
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

std::map<std::string, std::string> device_components(
    const std::string& payload) {
  std::map<std::string, std::string> found;
  Json device = parse_json(payload);
  if (!device.is_object()) return found;
  auto components = device.find("components");
  if (components == device.end() || !components->is_object()) return found;
  for (const auto& [id, component] : components->items())
    if (component.is_object() && !string_member(component, "platform").empty())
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
