#include "base/bridge_config.h"

#include <cctype>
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

std::string UnitConfig::key() const {
  return std::string(1, char('a' + house)).append(std::to_string(unit));
}

bool parse_bridge_config(const std::string& text, BridgeConfig& config,
                         std::string& error) {
  // An editor's UTF-8 byte-order mark is no part of the first line.
  const std::string_view bom = "\xEF\xBB\xBF";
  std::istringstream in(text.starts_with(bom) ? text.substr(bom.size()) : text);
  std::string raw;
  int number = 0;
  std::set<std::string> settings;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(number) + ": " + what;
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
    std::string lkey = lower(key);
    // A setting twice is a mistake, as a unit twice is: neither one wins.
    UnitConfig unit;
    bool is_unit = parse_unit_key(key, unit);
    if (!is_unit && !settings.insert(lkey).second)
      return fail(key + " given twice");
    if (lkey == "id" || lkey == "topic" || lkey == "discovery") {
      if (!plain_word(value))
        return fail(key + " needs letters, digits, '_' or '-'");
      (lkey == "id"      ? config.id
       : lkey == "topic" ? config.topic
                         : config.discovery) = value;
      continue;
    }
    if (lkey == "user" || lkey == "password" || lkey == "ca_file" ||
        lkey == "cert_file" || lkey == "key_file") {
      if (value.empty()) return fail(key + " needs a value");
      (lkey == "user"        ? config.user
       : lkey == "password"  ? config.password
       : lkey == "ca_file"   ? config.ca_file
       : lkey == "cert_file" ? config.cert_file
                             : config.key_file) = value;
      continue;
    }
    if (lkey == "client_id") {
      if (!plain_word(value))
        return fail(key + " needs letters, digits, '_' or '-'");
      config.client_id = value;
      continue;
    }
    if (lkey == "status_topic") {
      if (!plain_topic(value))
        return fail(key + " needs a topic without '+', '#' or empty ends");
      config.status_topic = value;
      continue;
    }
    if (lkey == "keepalive") {
      char* end = nullptr;
      long seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || seconds < 5 || seconds > 3600)
        return fail("keepalive needs seconds, 5 to 3600");
      config.keepalive_s = int(seconds);
      continue;
    }
    if (lkey == "discovery_form") {
      std::string form = lower(value);
      if (form != "device" && form != "entity")
        return fail("discovery_form is device or entity");
      config.entity_discovery = form == "entity";
      continue;
    }
    if (!is_unit)
      return fail("'" + key + "' is neither a unit (A1 to P16) nor a setting");
    size_t comma = value.rfind(',');
    if (comma != std::string::npos) {
      std::string kind = lower(trim(value.substr(comma + 1)));
      if (kind == "switch")
        unit.dims = false;
      else if (kind != "light" && kind != "dimmer")
        return fail("unknown kind '" + kind + "'");
      value = trim(value.substr(0, comma));
    }
    if (value.empty()) return fail(key + " needs a name");
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return fail("control character in the name");
    // Home Assistant drops a discovery payload that is not UTF-8.
    if (!base::valid_utf8(value)) return fail(key + ": the name is not UTF-8");
    unit.name = value;
    for (const UnitConfig& u : config.units)
      if (u.house == unit.house && u.unit == unit.unit)
        return fail(key + " named twice");
    config.units.push_back(unit);
  }
  if (config.cert_file.empty() != config.key_file.empty())
    error = "cert_file and key_file go together";
  else if (!config.cert_file.empty() && config.ca_file.empty())
    error = "cert_file needs ca_file";
  else
    return true;
  return false;
}

}  // namespace cp290d
