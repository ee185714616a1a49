#include "daemon/bridge_config.h"

#include <cctype>
#include <sstream>

namespace cp290d {

namespace {

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "A1" .. "P16", either case.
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

// Topic and id words: letters, digits, '_' and '-'; MQTT wildcards and
// separators would break the topics built from them.
bool plain_word(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// A '#' after a blank starts a comment; one inside a word ("se#cret") is text.
std::string strip_comment(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '#' && (text[i - 1] == ' ' || text[i - 1] == '\t')) return text.substr(0, i);
  return text;
}

}  // namespace

std::string UnitConfig::key() const {
  return std::string(1, char('a' + house)) + std::to_string(unit);
}

bool parse_bridge_config(const std::string& text, BridgeConfig& config, std::string& error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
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
    if (lkey == "id" || lkey == "topic" || lkey == "discovery") {
      if (!plain_word(value)) return fail(key + " needs letters, digits, '_' or '-'");
      (lkey == "id" ? config.id : lkey == "topic" ? config.topic : config.discovery) = value;
      continue;
    }
    if (lkey == "user" || lkey == "password") {
      (lkey == "user" ? config.user : config.password) = value;
      continue;
    }
    UnitConfig unit;
    if (!parse_unit_key(key, unit))
      return fail("'" + key + "' is neither a unit (A1 to P16) nor a setting");
    size_t comma = value.rfind(',');
    if (comma != std::string::npos) {
      std::string kind = lower(trim(value.substr(comma + 1)));
      if (kind == "switch") unit.dims = false;
      else if (kind != "light" && kind != "dimmer") return fail("unknown kind '" + kind + "'");
      value = trim(value.substr(0, comma));
    }
    if (value.empty()) return fail(key + " needs a name");
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in the name");
    unit.name = value;
    for (const UnitConfig& u : config.units)
      if (u.house == unit.house && u.unit == unit.unit) return fail(key + " named twice");
    config.units.push_back(unit);
  }
  return true;
}

}  // namespace cp290d
