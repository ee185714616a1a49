// What Home Assistant sees of the box over MQTT, with no I/O: discovery
// payloads (a light for each unit that dims, a switch for each that does
// not, a button that sets the box's clock, a sensor with its drift), the
// units' retained states kept from the box's report frames, and commands
// turned into direct-command requests.
//
// The box reports which units a command addressed and its function, never
// a level: brightness is the state the bridge assumes from the last level
// it saw sent (by itself or by a client), held per unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/bridge_config.h"
#include "daemon/frames.h"

namespace cp290d {

struct Publish {
  std::string topic;
  std::string payload;
  bool retain = true;
};

// Home Assistant's brightness 1..255 onto the box's levels 0 (bright) to
// 15 (dim), sixteen equal bands; and a level back to the brightness shown.
int level_of_brightness(int brightness);
int brightness_of_level(int level);

// What a message asks of the daemon.
struct BridgeAction {
  enum Kind { kNone, kDirect, kSetClock, kRediscover } kind = kNone;
  Request request;     // kDirect
  std::string unit;    // kDirect: the unit's key ("a1")
  std::string error;   // kNone: why a message on our topics was refused
};

class HaBridge {
 public:
  explicit HaBridge(BridgeConfig config, std::string version);

  const BridgeConfig& config() const { return config_; }
  std::string bridge_availability_topic() const;
  std::string box_availability_topic() const;
  std::string birth_topic() const;  // Home Assistant's status
  std::vector<std::string> subscriptions() const;

  std::vector<Publish> discovery() const;
  // The retained states known so far.
  std::vector<Publish> states() const;
  Publish box_availability(bool online) const;
  Publish drift(int seconds) const;

  BridgeAction on_message(const std::string& topic, const std::string& payload) const;
  // A direct command on the line, from anyone: the level it carries is the
  // one its report will be taken to mean.
  void note_direct_command(const Request& request);
  // The units a report addresses that Home Assistant knows, with their new
  // states.
  std::vector<Publish> on_report(const Report& report);

 private:
  struct UnitState {
    bool known = false;
    bool on = false;
    int level = 0;     // 0 bright .. 15 dim
    int pending = -1;  // level of a dim or up command not yet reported
    int pending_function = 0;
  };

  std::string unit_topic(const UnitConfig& unit, const char* leaf) const;
  std::string device_and_origin() const;
  std::string availability() const;
  Publish state_of(size_t index) const;

  BridgeConfig config_;
  std::string version_;
  std::vector<UnitState> states_;  // by config_.units index
};

// A JSON string literal with the text escaped.
std::string json_string(const std::string& text);

}  // namespace cp290d
