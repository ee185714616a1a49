#include "daemon/bridge_json.h"

#include <gtest/gtest.h>

namespace cp290d {
namespace {

TEST(BridgeJson, CommandsReadStrictly) {
  struct Case {
    const char* payload;
    const char* state;
    int brightness;
    // clang-format off
  } good[] = {
      {"ON", "ON", -1},
      {" OFF\n", "OFF", -1},
      {"{\"state\":\"ON\"}", "ON", -1},
      {" { \"state\" : \"OFF\" } ", "OFF", -1},
      {"{\"state\":\"ON\",\"x\":{\"a\":[1,\"}\"]},\"brightness\":136}", "ON", 136},
      {"{\"brightness\":0}", "OFF", 0},
      {"{\"brightness\":255}", "ON", 255},
      {"{\"brightness\":-0}", "OFF", 0},
  };
  // clang-format on
  for (const Case& c : good) {
    std::string state;
    int brightness = 7;
    ASSERT_TRUE(read_command(c.payload, state, brightness)) << c.payload;
    EXPECT_EQ(state, c.state) << c.payload;
    EXPECT_EQ(brightness, c.brightness) << c.payload;
  }
  for (const char* bad : {
           "",
           "on",
           "\"ON\"",
           "{}",
           "{\"state\":\"DIM\"}",
           "{\"state\":1}",
           "{\"state\":",
           "{\"state\":\"ON\"} x",    // text after the object
           "{\"state\":\"ON\"}{}",    //
           "{\"brightness\":0x10}",   // hex
           "{\"brightness\":136.5}",  // fractions, even whole ones
           "{\"brightness\":136.0}",  //
           "{\"brightness\":1e2}",    //
           "{\"brightness\":256}",
           "{\"brightness\":-1}",
           "{\"brightness\":\"x\"}",
           "{\"brightness\":null}",
           "{\"brightness\":nan}",
           "{\"brightness\":1e400}",
           "{\"state\":\"ON\",\"x\":[1,2",
           "[\"ON\"]",
           "{\"state\":\"O\\N\"}",
           "{\"state\":\"\xC3\"}",  // not UTF-8
           // A key twice: the last would win.
           "{\"state\":\"OFF\",\"state\":\"ON\"}",
           "{\"state\":\"ON\",\"x\":[{\"a\":1,\"a\":2}]}",
       }) {
    std::string state;
    int brightness = 0;
    EXPECT_FALSE(read_command(bad, state, brightness)) << bad;
  }
}

TEST(BridgeJson, AnnouncedComponentsAndOrigin) {
  auto found = device_components(
      "{\"device\":{},\"components\":{\"a1\":{\"platform\":\"light\",\"unique_id\":\"u\"},"
      "\"b2\":{\"unique_id\":\"v\",\"x\":{\"platform\":\"no\"},\"platform\":\"switch\"},"
      "\"c3\":{\"platform\":\"light\"},\"d4\":[1]}}");
  EXPECT_EQ(found, (std::map<std::string, std::string>{
                       {"a1", "light"}, {"b2", "switch"}, {"c3", "light"}}));
  for (const char* none :
       {"", "{\"components\":[]}",
        "{\"components\":{\"a1\":{\"unique_id\":1}}}",
        "{\"components\":{\"a1\":{\"platform\":\"light\"}}} x"})
    EXPECT_TRUE(device_components(none).empty()) << none;

  // Nesting and size bounded; the same key in sibling objects is no twice.
  std::string deep = std::string(33, '[') + std::string(33, ']');
  EXPECT_TRUE(parse_json(deep).is_discarded());
  EXPECT_FALSE(parse_json(deep.substr(1, 64)).is_discarded());
  EXPECT_FALSE(
      parse_json(
          "{\"a\":{\"k\":1},\"b\":{\"k\":2},\"c\":[{\"k\":1},{\"k\":2}]}")
          .is_discarded());
  std::string state,
      big = "{\"state\":\"ON\",\"x\":\"" + std::string(4096, 'x') + "\"}";
  int brightness = 0;
  EXPECT_FALSE(read_command(big, state, brightness));

  EXPECT_TRUE(written_by(
      "{\"origin\":{\"sw_version\":\"3\",\"name\":\"cp290d\"}}", "cp290d"));
  for (const char* other :
       {"{\"origin\":{\"name\":\"other\"}}", "{\"origin\":\"cp290d\"}",
        "{\"x\":\"\\\"origin\\\":{\\\"name\\\":\\\"cp290d\\\"\"}",
        "\"origin\":{\"name\":\"cp290d\"}"})
    EXPECT_FALSE(written_by(other, "cp290d")) << other;
}

TEST(BridgeJson, WrittenInTheOrderGivenWithoutBlanks) {
  Json payload{{"name", "Porch \"front\" l\xC3\xA4mp/\\"},
               {"brightness", true},
               {"scale", 255}};
  payload["a"] = Json::array({Json{{"topic", "x"}}});
  payload["empty"] = Json::object();
  EXPECT_EQ(
      json_text(payload),
      "{\"name\":\"Porch \\\"front\\\" l\xC3\xA4mp/\\\\\",\"brightness\":true,\"scale\":255,"
      "\"a\":[{\"topic\":\"x\"}],\"empty\":{}}");
  EXPECT_EQ(json_text(Json{{"t", "\xFF"}}),
            "{\"t\":\"\xEF\xBF\xBD\"}");  // never throws
}

}  // namespace
}  // namespace cp290d
