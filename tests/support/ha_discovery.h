// A model of how Home Assistant takes MQTT discovery messages, written from
// its documentation and independent of the bridge: the messages a bridge
// published (as a subscriber on the broker saw them) are replayed through
// it, and what a running Home Assistant would then have loaded, refused and
// kept in its entity registry is read off.
//
// Entities are keyed by platform and discovery id: a per-entity topic's
// object id, or a device payload's object id and component id. A unique id
// already loaded in the same platform is refused; a component with its
// platform alone, and an empty payload, remove (the registry entry with
// it); {"migrate_discovery":true} unloads but keeps the registry entry; an
// empty device payload removes every component the device loaded. An image
// takes its bytes from image_topic or a URL from url_topic, never both; a
// select's state is one of its options, or None. Whether
// a component left out of a later device payload is removed differs among
// versions: the model reads either way.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace x10test {

class HaDiscovery {
 public:
  struct Options {
    std::string prefix = "homeassistant";
    // The other reading: a component left out is removed, and one with its
    // platform alone is not (it counts as left out).
    bool omitted_removes = false;
  };
  explicit HaDiscovery(Options options);
  HaDiscovery() : HaDiscovery(Options()) {}

  // One message as a subscriber received it.
  void message(const std::string& topic, const std::string& payload);
  // Lines "R TOPIC HEX" (mosquitto_sub -F '%r %t %x'), in order; a last
  // one without its line end is not read.
  void replay(const std::string& lines);
  // Home Assistant starts again: nothing loaded, the registry kept.
  void restart();

  // "platform unique_id" of every loaded entity, each once.
  std::set<std::string> loaded() const;
  // What went wrong, as Home Assistant would log it: a unique id refused,
  // a state a loaded entity cannot read, an unreadable payload.
  const std::vector<std::string>& errors() const { return errors_; }
  // Registry entries ("platform unique_id") ever removed, in order.
  const std::vector<std::string>& removed() const { return removed_; }
  // How often each entry was made: more than once means its entity id,
  // area and history were lost on the way.
  const std::map<std::string, int>& made() const { return made_; }
  // What Home Assistant serves of a loaded image entity (the last bytes
  // of its image_topic, with its content type): false when it has none, or
  // a content type that is not an image's, for which it answers an error.
  bool image(const std::string& unique_id, std::string& content_type,
             std::string& bytes) const;

 private:
  struct Entity {
    std::string platform, unique_id, state_topic;
    std::string payload_on = "ON", payload_off = "OFF";
    bool json_schema = false;
    // An image: the topic of its bytes, their type, and the last that
    // came (raw bytes: base64 is not modelled).
    std::string image_topic, content_type;
    bool has_image = false;
    std::string image;
    std::vector<std::string> options;  // a select's
  };
  using Hash = std::pair<std::string, std::string>;  // platform, discovery id

  void configure(const Hash& hash, const nlohmann::json& config,
                 const std::string& where);
  void remove(const Hash& hash, bool keep_registry);
  void device(const std::string& object_id, const nlohmann::json& config,
              std::set<Hash>& mine);
  void state(const std::string& topic, const std::string& payload);

  Options options_;
  std::map<Hash, Entity> loaded_;
  std::set<std::string> registry_;
  std::map<std::string, int> made_;
  std::vector<std::string> removed_, errors_;
  // What each discovery topic loaded, and the topics told to migrate.
  std::map<std::string, std::set<Hash>> topics_;
  std::set<std::string> migrating_;
};

}  // namespace x10test
