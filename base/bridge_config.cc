#include "base/bridge_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string_view>

#include "base/utf8.h"

namespace cp290d {

namespace {

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool parse_unit_key(const std::string& key, UnitConfig& unit) {
  if (key.size() < 2 || key.size() > 3) return false;
  char letter = char(std::toupper(static_cast<unsigned char>(key[0])));
  if (letter < 'A' || letter > 'P') return false;
  int number = 0;
  for (size_t i = 1; i < key.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) return false;
    number = number * 10 + (key[i] - '0');
  }
  if (key[1] == '0' || number < 1 || number > 16) return false;
  unit.house = letter - 'A';
  unit.unit = number;
  return true;
}

namespace {

// Topic and id words: letters, digits, '_' and '-'; MQTT wildcards and
// separators would break the topics built from them.
bool plain_word(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      return false;
  return true;
}

// A '#' after a blank starts a comment; one inside a word ("se#cret") is text.
std::string strip_comment(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '#' && (text[i - 1] == ' ' || text[i - 1] == '\t'))
      return text.substr(0, i);
  return text;
}

// A topic of our own: no wildcards, no empty levels at the ends.
bool plain_topic(const std::string& text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  for (char c : text)
    if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

}  // namespace

bool read_clock(const std::string& text, int& hours, int& minutes) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 2 ||
      text.size() != colon + 3)
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  hours = std::atoi(text.substr(0, colon).c_str());
  minutes = std::atoi(text.substr(colon + 1).c_str());
  return hours < 24 && minutes < 60;
}

std::string UnitConfig::key() const {
  return std::string(1, char('a' + house)).append(std::to_string(unit));
}

const std::vector<ConfigSetting>& config_settings() {
  using R = ConfigSetting::Read;
  static const std::vector<ConfigSetting> settings = {
      {"id", R::kWord, &BridgeConfig::id},
      {"topic", R::kWord, &BridgeConfig::topic},
      {"discovery", R::kWord, &BridgeConfig::discovery},
      {"discovery_form", R::kDiscoveryForm},
      {"status_topic", R::kTopic, &BridgeConfig::status_topic},
      {"client_id", R::kWord, &BridgeConfig::client_id},
      {"keepalive", R::kSeconds, nullptr, &BridgeConfig::keepalive_s},
      {"user", R::kValue, &BridgeConfig::user},
      {"password", R::kValue, &BridgeConfig::password},
      {"ca_file", R::kValue, &BridgeConfig::ca_file},
      {"cert_file", R::kValue, &BridgeConfig::cert_file},
      {"key_file", R::kValue, &BridgeConfig::key_file},
      {"schedules", R::kFolder, &BridgeConfig::schedules},
      {"refresh", R::kClock, &BridgeConfig::refresh},
  };
  return settings;
}

namespace {

// One setting's value into config; else what is wrong with it. key: the
// name as the line writes it.
bool read_setting(const ConfigSetting& setting, const std::string& key,
                  const std::string& value, BridgeConfig& config,
                  std::string& what) {
  switch (setting.read) {
    case ConfigSetting::kWord:
      if (!plain_word(value)) {
        what = key + " needs letters, digits, '_' or '-'";
        return false;
      }
      break;
    case ConfigSetting::kValue:
      if (value.empty()) {
        what = key + " needs a value";
        return false;
      }
      break;
    case ConfigSetting::kTopic:
      if (!plain_topic(value)) {
        what = key + " needs a topic without '+', '#' or empty ends";
        return false;
      }
      break;
    case ConfigSetting::kSeconds: {
      char* end = nullptr;
      long seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || seconds < 5 || seconds > 3600) {
        what = "keepalive needs seconds, 5 to 3600";
        return false;
      }
      config.*setting.number = int(seconds);
      return true;
    }
    case ConfigSetting::kFolder:
      if (value.empty() || value[0] != '/') {
        what = key + " needs an absolute folder";
        return false;
      }
      break;
    case ConfigSetting::kClock: {
      int hours = -1, minutes = -1;
      if (!read_clock(value, hours, minutes)) {
        what = key + " needs a time of day, hh:mm";
        return false;
      }
      char text[8];
      std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
      config.*setting.text = text;
      return true;
    }
    case ConfigSetting::kDiscoveryForm: {
      std::string form = lower(value);
      if (form != "device" && form != "entity") {
        what = "discovery_form is device or entity";
        return false;
      }
      config.entity_discovery = form == "entity";
      return true;
    }
  }
  config.*setting.text = value;
  return true;
}

// A unit's line, "A1 = Porch lamp[, kind]", into unit; else what is wrong.
bool read_unit(const std::string& key, std::string value, UnitConfig& unit,
               std::string& what) {
  size_t comma = value.rfind(',');
  if (comma != std::string::npos) {
    std::string kind = lower(trim(value.substr(comma + 1)));
    if (kind == "switch") {
      unit.dims = false;
    } else if (kind != "light" && kind != "dimmer") {
      what = "unknown kind '" + kind + "'";
      return false;
    }
    value = trim(value.substr(0, comma));
  }
  if (value.empty()) {
    what = key + " needs a name";
    return false;
  }
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      what = "control character in the name";
      return false;
    }
  }
  // Home Assistant drops a discovery payload that is not UTF-8.
  if (!base::valid_utf8(value)) {
    what = key + ": the name is not UTF-8";
    return false;
  }
  unit.name = value;
  return true;
}

// What the settings ask of each other, once all are read.
bool check_together(const BridgeConfig& config, std::string& error) {
  if (config.cert_file.empty() != config.key_file.empty())
    error = "cert_file and key_file go together";
  else if (!config.cert_file.empty() && config.ca_file.empty())
    error = "cert_file needs ca_file";
  else
    return true;
  return false;
}

}  // namespace

bool parse_bridge_config(const std::string& text, BridgeConfig& config,
                         std::string& error) {
  // An editor's UTF-8 byte-order mark is no part of the first line.
  const std::string_view bom = "\xEF\xBB\xBF";
  std::istringstream in(text.starts_with(bom) ? text.substr(bom.size()) : text);
  std::string raw, what;
  int number = 0;
  std::set<std::string> given;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++number;
    std::string line = trim(strip_comment(raw));
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("expected NAME = VALUE");
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    UnitConfig unit;
    if (parse_unit_key(key, unit)) {
      if (!read_unit(key, value, unit, what)) return fail(what);
      for (const UnitConfig& u : config.units)
        if (u.house == unit.house && u.unit == unit.unit)
          return fail(key + " named twice");
      config.units.push_back(unit);
      continue;
    }
    const std::string name = lower(key);
    const ConfigSetting* setting = nullptr;
    for (const ConfigSetting& s : config_settings())
      if (name == s.name) setting = &s;
    if (!setting)
      return fail("'" + key + "' is neither a unit (A1 to P16) nor a setting");
    // A setting twice is a mistake, as a unit twice is: neither one wins.
    if (!given.insert(name).second) return fail(key + " given twice");
    if (!read_setting(*setting, key, value, config, what)) return fail(what);
  }
  return check_together(config, error);
}

}  // namespace cp290d
