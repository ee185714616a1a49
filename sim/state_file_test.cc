#include "sim/state_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace cp290sim {
namespace {

SavedState sample() {
  SavedState s;
  s.memory.base_house = 0xF0;  // J
  s.memory.slots[5] = {0x08, 0x7F, 0x11, 0x1E, 0x10, 0x40, 0xF0, 0x02};
  s.memory.slots[127] = {0x04, 0x00, 0x06, 0x00, 0x80, 0x00, 0x60, 0x75};
  s.memory.fire_day[127] = 4;  // Wednesday
  s.memory.fire_day_seen[127] = true;
  s.has_clock = true;
  s.clock = {2, 7, 45, 30};
  s.saved_at = 825925530;
  return s;
}

TEST(StateFile, RoundTripsAndReadsLikeText) {
  SavedState s = sample();
  std::string text = format_state(s);
  EXPECT_NE(text.find("base J\n"), std::string::npos) << text;
  EXPECT_NE(text.find("clock Tue 07:45:30 saved 825925530\n"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          "slot 5 08 7F 11 1E 10 40 F0 02  # normal every day 17:30 house J "
          "units 4,10 on level 0\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("slot 127 04 00 06 00 80 00 60 75 fires Wed seen"),
            std::string::npos);

  SavedState back;
  std::string error;
  ASSERT_TRUE(parse_state(text, back, error)) << error;
  EXPECT_EQ(back.memory.slots, s.memory.slots);
  EXPECT_EQ(back.memory.fire_day, s.memory.fire_day);
  EXPECT_EQ(back.memory.fire_day_seen, s.memory.fire_day_seen);
  EXPECT_EQ(back.memory.base_house, 0xF0);
  EXPECT_TRUE(back.has_clock);
  EXPECT_EQ(back.clock.day_bit, 2);
  EXPECT_EQ(back.clock.seconds, 30);
  EXPECT_EQ(back.saved_at, 825925530);

  // Saved past 2038, read back on a 32-bit target too.
  s.saved_at = 4102444800;  // 2100-01-01
  ASSERT_TRUE(parse_state(format_state(s), back, error)) << error;
  EXPECT_EQ(back.saved_at, 4102444800);
}

TEST(StateFile, DamagedTextIsReportedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
    // clang-format off
  } cases[] = {
      {"base Q\n", "line 1: expected 'base'"},
      {"\n# fine\nslot 128 08 7F 11 1E 10 40 F0 02\n", "line 3: expected 'slot N'"},
      {"slot 1 08 7F 11 1E 10 40 F0\n", "line 1: expected 'slot N'"},
      {"slot 1 08 7F 11 1E 10 40 F0 2G\n", "line 1: slot byte '2G'"},
      {"slot 1 FF 7F 11 1E 10 40 F0 02\n", "cannot begin with FF"},
      {"\nslot 1 08 7F 30 70 10 40 F0 02\n", "line 2: slot time 48:112 (bytes 30 70) is no time of day"},
      {"slot 1 08 7F 18 00 10 40 F0 02\n", "line 1: slot time 24:0"},
      {"slot 1 08 7F 17 3C 10 40 F0 02\n", "line 1: slot time 23:60"},
      {"slot 1 04 7F 11 1E 10 40 F0 02\n", "needs 'fires DAY'"},
      {"slot 1 08 7F 11 1E 10 40 F0 02\nslot 1 08 7F 11 1E 10 40 F0 02\n", "line 2: slot 1 given twice"},
      {"slot 1 08 7F 11 1E 10 40 F0 02 extra\n", "unexpected 'extra'"},
      {"clock Tue 25:00:00 saved 1\n", "line 1: expected 'clock"},
      {"\x01\x02garbage\n", "line 1: unknown entry"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SavedState s = sample();
    std::string error;
    EXPECT_FALSE(parse_state(c.text, s, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.text << " gave " << error;
    EXPECT_EQ(s.memory.base_house, 0xF0) << "a damaged text changes nothing";
  }
}

TEST(StateFile, SavesThroughATempFileAndLoads) {
  x10test::TempDir dir;
  std::string path = dir.file("box.state");
  SavedState s;
  bool exists = true;
  std::string error;
  ASSERT_TRUE(load_state_file(path, s, exists, error)) << error;
  EXPECT_FALSE(exists);

  ASSERT_TRUE(save_state_file(path, sample(), error)) << error;
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  ASSERT_TRUE(load_state_file(path, s, exists, error)) << error;
  EXPECT_TRUE(exists);
  EXPECT_EQ(s.memory.slots, sample().memory.slots);

  std::ofstream(path, std::ios::app) << "slot 9 zz\n";
  EXPECT_FALSE(load_state_file(path, s, exists, error));
  EXPECT_NE(error.find(path + ": line"), std::string::npos) << error;
}

}  // namespace
}  // namespace cp290sim
