// The bridge's configuration file: the units Home Assistant is to see, and
// a few settings, one per line:
//
//   # comment
//   A1 = Porch lamp               a lamp module: a light that dims
//   J4 = Water heater, switch     an appliance module: on and off only
//   id = cp290                    unique ids begin with this
//   topic = cp290                 the bridge's own topics begin with this
//   discovery = homeassistant     Home Assistant's discovery prefix
//   user = NAME / password = TEXT the broker's login
//   client_id, keepalive, ca_file, cert_file, key_file   the broker link
//   status_topic = homeassistant/status   Home Assistant's birth and will
//   discovery_form = device       one payload for all; entity: one each
//   schedules = /etc/cp290/schedules   the event files the select offers
//   refresh = 03:30               the selected file applied again daily
//
// A '#' after a blank ends a value: the rest of the line is a comment.
#pragma once

#include <string>
#include <vector>

namespace cp290d {

struct UnitConfig {
  int house = 0;  // 0..15 for A..P
  int unit = 1;   // 1..16
  std::string name;
  bool dims = true;
  // "a1": the unit's part of topics and ids.
  std::string key() const;
};

struct BridgeConfig {
  std::string id = "cp290";
  std::string topic = "cp290";
  std::string discovery = "homeassistant";
  std::string user, password;
  std::string status_topic;  // "" for DISCOVERY/status
  std::string client_id;     // "" for one made of the id and the pid
  int keepalive_s = 30;
  std::string ca_file, cert_file, key_file;  // TLS when ca_file is set
  // One discovery payload per entity, for Home Assistant before 2024.11.
  bool entity_discovery = false;
  std::vector<UnitConfig> units;
  // The schedule select's folder ("" for the daemon's default) and the
  // time of day it applies the selected file again ("" for never), hh:mm.
  std::string schedules;
  std::string refresh;
};

// "h:mm" or "hh:mm", 00:00 to 23:59, into hours and minutes.
bool read_clock(const std::string& text, int& hours, int& minutes);

// "A1" .. "P16", either case, into unit's house and unit.
bool parse_unit_key(const std::string& key, UnitConfig& unit);

// One setting of the file besides the units, and how its value is read:
// into a text field (a word, any value, a topic of our own, an absolute
// folder, a time of day as hh:mm), the keepalive's seconds, or the
// discovery form. A new setting is one row of the table.
struct ConfigSetting {
  enum Read { kWord, kValue, kTopic, kSeconds, kDiscoveryForm, kFolder, kClock };
  const char* name;  // lower case; the file's is either
  Read read;
  std::string BridgeConfig::*text = nullptr;
  int BridgeConfig::*number = nullptr;
};
// Every setting, as cp290d(8) and contrib/cp290d.conf list them.
const std::vector<ConfigSetting>& config_settings();

// True when text is a valid file; else error says "line N: what".
bool parse_bridge_config(const std::string& text, BridgeConfig& config,
                         std::string& error);

}  // namespace cp290d
