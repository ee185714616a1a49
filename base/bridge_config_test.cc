#include "base/bridge_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace cp290d {
namespace {

TEST(BridgeConfig, UnitsKindsAndSettings) {
  BridgeConfig c;
  std::string error;
  ASSERT_TRUE(
      parse_bridge_config("# the house\n"
                          "A1 = Porch lamp\n"
                          "  j4=Water heater, switch  \n"
                          "\n"
                          "p16 = Hall, dimmer\n"
                          "id = box_2\n"
                          "topic = x10-box\n"
                          "user = ha\n"
                          "password = a b=c#d\n",
                          c, error))
      << error;
  ASSERT_EQ(c.units.size(), 3u);
  EXPECT_EQ(c.units[0].key(), "a1");
  EXPECT_EQ(c.units[0].name, "Porch lamp");
  EXPECT_TRUE(c.units[0].dims);
  EXPECT_EQ(c.units[1].house, 9);
  EXPECT_EQ(c.units[1].unit, 4);
  EXPECT_EQ(c.units[1].name, "Water heater");
  EXPECT_FALSE(c.units[1].dims);
  EXPECT_EQ(c.units[2].key(), "p16");
  EXPECT_TRUE(c.units[2].dims);
  EXPECT_EQ(c.id, "box_2");
  EXPECT_EQ(c.topic, "x10-box");
  EXPECT_EQ(c.discovery, "homeassistant");
  EXPECT_EQ(c.user, "ha");
  EXPECT_EQ(c.password, "a b=c#d");
  EXPECT_FALSE(c.entity_discovery);
  EXPECT_EQ(c.keepalive_s, 30);
}

// A byte-order mark before the first line is skipped.
TEST(BridgeConfig, BrokerSettingsAndUtf8Names) {
  BridgeConfig c;
  std::string error;
  ASSERT_TRUE(parse_bridge_config(
      "\xEF\xBB\xBF"
      "B2 = K\xC3\xBC"
      "che \xE2\x80\x94 \xF0\x9F\x92\xA1\n"
      "client_id = box-2\nkeepalive = 45\n"
      "status_topic = ha/status\ndiscovery_form = Entity\n"
      "ca_file = /etc/ssl/ca.pem\ncert_file = me.pem\nkey_file = me.key\n"
      "schedules = /srv/box files\nrefresh = 3:05\n",
      c, error))
      << error;
  EXPECT_EQ(c.units[0].name,
            "K\xC3\xBC"
            "che \xE2\x80\x94 \xF0\x9F\x92\xA1");
  EXPECT_EQ(c.client_id, "box-2");
  EXPECT_EQ(c.keepalive_s, 45);
  EXPECT_EQ(c.status_topic, "ha/status");
  EXPECT_TRUE(c.entity_discovery);
  EXPECT_EQ(c.ca_file, "/etc/ssl/ca.pem");
  EXPECT_EQ(c.cert_file, "me.pem");
  EXPECT_EQ(c.key_file, "me.key");
  EXPECT_EQ(c.schedules, "/srv/box files");
  EXPECT_EQ(c.refresh, "03:05");
}

// A '#' after a blank ends the value, as in the README's example.
TEST(BridgeConfig, CommentAfterAValue) {
  BridgeConfig c;
  std::string error;
  ASSERT_TRUE(
      parse_bridge_config("A1 = Porch lamp              # a light that dims\n"
                          "J4 = Water heater, switch\t# an appliance module\n"
                          "B2 = Room#3, dimmer # kind and comment, switch\n"
                          "user = ha # the login\n",
                          c, error))
      << error;
  ASSERT_EQ(c.units.size(), 3u);
  EXPECT_EQ(c.units[0].name, "Porch lamp");
  EXPECT_TRUE(c.units[0].dims);
  EXPECT_EQ(c.units[1].name, "Water heater");
  EXPECT_FALSE(c.units[1].dims);
  EXPECT_EQ(c.units[2].name, "Room#3");
  EXPECT_TRUE(c.units[2].dims);
  EXPECT_EQ(c.user, "ha");
}

TEST(BridgeConfig, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
    // clang-format off
  } cases[] = {
      {"A1 = Lamp\nporch lamp\n", "line 2: expected NAME = VALUE"},
      {"Q1 = Lamp\n", "line 1: 'Q1' is neither a unit (A1 to P16) nor a setting"},
      {"A17 = Lamp\n", "line 1: 'A17' is neither a unit (A1 to P16) nor a setting"},
      {"A0 = Lamp\n", "line 1: 'A0' is neither a unit (A1 to P16) nor a setting"},
      {"A01 = Lamp\n", "line 1: 'A01' is neither a unit (A1 to P16) nor a setting"},
      {"A1 = Lamp, toaster\n", "line 1: unknown kind 'toaster'"},
      {"A1 = , switch\n", "line 1: A1 needs a name"},
      {"A1 = Lamp\na1 = Other\n", "line 2: a1 named twice"},
      {"topic = cp290/#\n", "line 1: topic needs letters, digits, '_' or '-'"},
      {"id =\n", "line 1: id needs letters, digits, '_' or '-'"},
      {"A1 = # no name\n", "line 1: A1 needs a name"},
      // Home Assistant drops a payload that is not UTF-8, without a word.
      {"A1 = Lamp\nB2 = K\xFC" "che\n", "line 2: B2: the name is not UTF-8"},
      {"A1 = \xC3\n", "line 1: A1: the name is not UTF-8"},             // cut short
      {"A1 = \xC0\xAF\n", "line 1: A1: the name is not UTF-8"},         // overlong
      {"A1 = \xED\xA0\x80\n", "line 1: A1: the name is not UTF-8"},     // a surrogate
      {"A1 = \xF4\x90\x80\x80\n", "line 1: A1: the name is not UTF-8"}, // past U+10FFFF
      {"keepalive = 2\n", "line 1: keepalive needs seconds, 5 to 3600"},
      {"keepalive = 1x0\n", "line 1: keepalive needs seconds, 5 to 3600"},
      {"keepalive = 60s\n", "line 1: keepalive needs seconds, 5 to 3600"},
      // A setting twice, in either case: neither wins.
      {"id = a\nuser = u\nID = b\n", "line 3: ID given twice"},
      {"password = x\npassword = y\n", "line 2: password given twice"},
      {"A1 = La\x7Fmp\n", "line 1: control character in the name"},
      {"status_topic = ha/#\n", "line 1: status_topic needs a topic without '+', '#' or empty ends"},
      {"discovery_form = both\n", "line 1: discovery_form is device or entity"},
      {"client_id = a b\n", "line 1: client_id needs letters, digits, '_' or '-'"},
      {"ca_file =\n", "line 1: ca_file needs a value"},
      {"ca_file = ca.pem\ncert_file = me.pem\n", "cert_file and key_file go together"},
      {"cert_file = me.pem\nkey_file = me.key\n", "cert_file needs ca_file"},
      {"schedules = schedules\n", "line 1: schedules needs an absolute folder"},
      {"refresh = 24:00\n", "line 1: refresh needs a time of day, hh:mm"},
      {"refresh = 3:7\n", "line 1: refresh needs a time of day, hh:mm"},
      {"refresh = 0330\n", "line 1: refresh needs a time of day, hh:mm"},
      {"refresh = 03:30:00\n", "line 1: refresh needs a time of day, hh:mm"},
      {"refresh = -1:30\n", "line 1: refresh needs a time of day, hh:mm"},
  };
  // clang-format on
  for (const Case& c : cases) {
    BridgeConfig config;
    std::string error;
    EXPECT_FALSE(parse_bridge_config(c.text, config, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

std::string tree_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() /
                   path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A setting is one row of the table: cp290d(8) and the sample file list
// every row and nothing else, and the sample, uncommented, reads with each
// value in its row's field.
TEST(BridgeConfig, TableManPageAndSampleAgree) {
  std::set<std::string> table;
  for (const ConfigSetting& s : config_settings()) table.insert(s.name);

  std::string page = tree_file("man/cp290d.8");
  size_t begin = page.find("\n.SH CONFIGURATION FILE\n");
  ASSERT_NE(begin, std::string::npos);
  std::istringstream section(
      page.substr(begin, page.find("\n.SH ", begin + 1) - begin));
  std::set<std::string> man;
  const std::regex name(R"((?:^\.BI |\\fP)([a-z_]+)(?: " = "| = ))");
  std::string previous;
  for (std::string line; std::getline(section, line); previous = line) {
    if (previous != ".TP") continue;
    for (std::sregex_iterator m(line.begin(), line.end(), name), end; m != end;
         ++m)
      man.insert(m->str(1));
  }
  EXPECT_EQ(man, table);

  std::istringstream sample(tree_file("contrib/cp290d.conf"));
  std::string uncommented;
  std::map<std::string, std::string> values;
  const std::regex setting(R"(^#([a-z_]+) = (.*)$)");
  for (std::string line; std::getline(sample, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(^#([A-Za-z0-9_]+ = .*)$)")))
      continue;
    uncommented += m.str(1) + "\n";
    if (std::regex_match(line, m, setting)) values[m.str(1)] = m.str(2);
  }
  std::set<std::string> named;
  for (const auto& [key, value] : values) named.insert(key);
  EXPECT_EQ(named, table);
  BridgeConfig config;
  std::string error;
  ASSERT_TRUE(parse_bridge_config(uncommented, config, error)) << error;
  EXPECT_EQ(config.units.size(), 3u);
  for (const ConfigSetting& s : config_settings()) {
    if (s.text) {
      EXPECT_EQ(config.*s.text, values[s.name]) << s.name;
    }
    if (s.number) {
      EXPECT_EQ(std::to_string(config.*s.number), values[s.name]) << s.name;
    }
  }
}

}  // namespace
}  // namespace cp290d
