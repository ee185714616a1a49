#include "tests/support/ha_discovery.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/mqtt_broker.h"

namespace x10test {

using nlohmann::json;

namespace {

json parse(const std::string& text) {
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool migrating(const json& object) {
  auto it = object.find("migrate_discovery");
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

HaDiscovery::HaDiscovery(Options options) : options_(std::move(options)) {}

void HaDiscovery::message(const std::string& topic,
                          const std::string& payload) {
  std::string start = options_.prefix + "/";
  if (topic.compare(0, start.size(), start) != 0) return state(topic, payload);
  std::vector<std::string> levels;
  std::istringstream in(topic.substr(start.size()));
  for (std::string level; std::getline(in, level, '/');)
    levels.push_back(level);
  if (levels.size() < 3 || levels.size() > 4 || levels.back() != "config")
    return;
  std::string object_id = levels[levels.size() - 2];
  // What this topic loaded goes with an empty payload, or lets go of its
  // unique ids (keeping their registry entries) when told to migrate.
  std::set<Hash>& mine = topics_[topic];
  json config = parse(payload);
  if (payload.empty() || migrating(config)) {
    bool keep = !payload.empty() || migrating_.count(topic) > 0;
    for (const Hash& h : mine) remove(h, keep);
    mine.clear();
    if (payload.empty())
      migrating_.erase(topic);
    else
      migrating_.insert(topic);
    return;
  }
  if (!config.is_object()) {
    errors_.push_back("Unable to parse JSON " + object_id + ": '" + payload +
                      "'");
    return;
  }
  migrating_.erase(topic);
  if (levels[0] == "device") return device(object_id, config, mine);
  Hash hash{levels[0],
            levels.size() == 4 ? levels[1] + " " + object_id : object_id};
  configure(hash, config, topic);
  if (loaded_.count(hash)) mine.insert(hash);
}

void HaDiscovery::configure(const Hash& hash, const json& config,
                            const std::string& where) {
  Entity e;
  e.platform = hash.first;
  e.unique_id = text_member(config, "unique_id");
  e.state_topic = text_member(config, "state_topic");
  e.json_schema = text_member(config, "schema") == "json";
  if (config.contains("payload_on"))
    e.payload_on = text_member(config, "payload_on");
  if (config.contains("payload_off"))
    e.payload_off = text_member(config, "payload_off");
  if (e.platform == "image") {
    e.image_topic = text_member(config, "image_topic");
    bool url = config.contains("url_topic");
    std::string encoding = text_member(config, "image_encoding");
    const char* refused = nullptr;
    if (e.image_topic.empty() == !url)
      refused = "one of [`image_topic`, `url_topic`] expected";
    else if (url && config.contains("content_type"))
      refused = "`content_type` can not be used together with `url_topic`";
    else if (config.contains("image_encoding") && encoding != "b64")
      refused = "image_encoding must be b64";
    else if (!encoding.empty())  // the bridge sends its bytes as they are
      refused = "base64 images are not modelled";
    if (refused) {
      errors_.push_back("image " + e.unique_id + " from " + where + ": " +
                        refused);
      return;
    }
    e.content_type = config.contains("content_type")
                         ? text_member(config, "content_type")
                         : "image/jpeg";
  }
  // A select needs its options, a list of texts.
  if (e.platform == "select") {
    const json options = config.value("options", json());
    bool texts = options.is_array();
    for (const json& o : options)
      if (o.is_string())
        e.options.push_back(o.get<std::string>());
      else
        texts = false;
    if (!texts) {
      errors_.push_back("select from " + where +
                        ": options not a list of texts");
      return;
    }
  }
  if (loaded_.count(hash)) {  // an update of the same entity
    Entity& was = loaded_[hash];
    e.image = was.image;  // an image keeps what it last showed
    e.has_image = was.has_image;
    was = e;
    return;
  }
  for (const auto& [other, entity] : loaded_)
    if (other.first == e.platform && entity.unique_id == e.unique_id) {
      errors_.push_back("Platform mqtt does not generate unique IDs. ID " +
                        e.unique_id + " already exists - ignoring " +
                        e.platform + " from " + where);
      return;
    }
  std::string key = e.platform + " " + e.unique_id;
  if (registry_.insert(key).second) ++made_[key];
  loaded_[hash] = e;
}

void HaDiscovery::remove(const Hash& hash, bool keep_registry) {
  auto it = loaded_.find(hash);
  if (it == loaded_.end()) return;
  std::string key = it->second.platform + " " + it->second.unique_id;
  loaded_.erase(it);
  if (keep_registry) return;
  registry_.erase(key);
  removed_.push_back(key);
}

void HaDiscovery::device(const std::string& object_id, const json& config,
                         std::set<Hash>& mine) {
  auto components = config.find("components");
  if (components == config.end() || !components->is_object()) {
    errors_.push_back("device " + object_id + ": no components");
    return;
  }
  std::set<Hash> present;
  for (const auto& [id, component] : components->items()) {
    Hash hash{text_member(component, "platform"), object_id + " " + id};
    if (component.size() == 1) {  // its platform alone
      if (!options_.omitted_removes) {
        remove(hash, false);
        mine.erase(hash);
      }
      continue;
    }
    configure(hash, component, "device " + object_id);
    present.insert(hash);
    if (loaded_.count(hash)) mine.insert(hash);
  }
  if (!options_.omitted_removes) return;
  for (auto it = mine.begin(); it != mine.end();) {
    if (present.count(*it)) {
      ++it;
      continue;
    }
    remove(*it, false);
    it = mine.erase(it);
  }
}

void HaDiscovery::state(const std::string& topic, const std::string& payload) {
  for (auto& [hash, e] : loaded_) {
    if (e.platform != "image" || e.image_topic != topic) continue;
    e.image = payload;
    e.has_image = !e.image.empty();
  }
  if (payload.empty()) return;  // a retained state cleared
  for (const auto& [hash, e] : loaded_) {
    if (e.state_topic != topic) continue;
    bool readable = true;
    if (e.platform == "switch") {
      readable = payload == e.payload_on || payload == e.payload_off;
    } else if (e.platform == "light" && e.json_schema) {
      json state = parse(payload);
      std::string word = state.is_object() ? text_member(state, "state") : "";
      readable = word == "ON" || word == "OFF";
    } else if (e.platform == "select") {
      // One of its options, or None (any case) for none.
      std::string lower = payload;
      for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
      readable = lower == "none" ||
                 std::find(e.options.begin(), e.options.end(), payload) !=
                     e.options.end();
    }
    if (!readable)
      errors_.push_back(e.platform + " " + e.unique_id +
                        ": state not understood: " + payload);
  }
}

void HaDiscovery::replay(const std::string& lines) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // still being written
    size_t topic_at = line.find(' ');
    if (topic_at == std::string::npos) continue;
    size_t hex_at = line.find(' ', topic_at + 1);
    std::string topic = line.substr(topic_at + 1, hex_at - topic_at - 1);
    message(topic,
            hex_at == std::string::npos ? "" : unhex(line.substr(hex_at + 1)));
  }
}

void HaDiscovery::restart() {
  loaded_.clear();
  topics_.clear();
  migrating_.clear();
}

bool HaDiscovery::image(const std::string& unique_id, std::string& content_type,
                        std::string& bytes) const {
  for (const auto& [hash, e] : loaded_) {
    if (e.platform != "image" || e.unique_id != unique_id || !e.has_image)
      continue;
    if (e.content_type.compare(0, 6, "image/") != 0) return false;
    content_type = e.content_type;
    bytes = e.image;
    return true;
  }
  return false;
}

std::set<std::string> HaDiscovery::loaded() const {
  std::set<std::string> out;
  for (const auto& [hash, e] : loaded_)
    out.insert(e.platform + " " + e.unique_id);
  return out;
}

}  // namespace x10test
