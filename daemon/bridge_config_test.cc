#include "daemon/bridge_config.h"

#include <gtest/gtest.h>

namespace cp290d {
namespace {

TEST(BridgeConfig, UnitsKindsAndSettings) {
  BridgeConfig c;
  std::string error;
  ASSERT_TRUE(parse_bridge_config("# the house\n"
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
}

// A '#' after a blank ends the value, as in the README's example.
TEST(BridgeConfig, CommentAfterAValue) {
  BridgeConfig c;
  std::string error;
  ASSERT_TRUE(parse_bridge_config("A1 = Porch lamp              # a light that dims\n"
                                  "J4 = Water heater, switch\t# an appliance module: on and off only\n"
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
  };
  for (const Case& c : cases) {
    BridgeConfig config;
    std::string error;
    EXPECT_FALSE(parse_bridge_config(c.text, config, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace cp290d
