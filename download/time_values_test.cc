#include "download/time_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "download/run_state.h"
#include "tests/support/korvand_fixture.h"

namespace korvand {
namespace {

using TimeValuesTest = korvand_test::FreshRunStateTest;

int sign(int value) { return (value > 0) - (value < 0); }

TEST_F(TimeValuesTest, CompareValues) {
  struct Case {
    int fuzzy;
    const char* left;
    const char* right;
    int expected;
    // clang-format off
  } cases[] = {
      {0, "Sat", "sat", 0},
      {0, "S", "Sun", 0},  // only the shorter length is compared
      {3, "S", "Sun", -1},  // padded with a blank, which sorts before u
      {3, "Sun", "S", 1},
      {2, "18:05", "18:59", 0},
      {2, "1", "18:00", -1},
      {0, "1?:00", "13:00", 0},
      {0, "13:00", "1?:30", -1},  // wildcard matches, then 0 < 3 decides
      {0, "??:??", "23:59", 0},
      {0, "18:30", "18:00", 1},
      {0, "9:00", "10:00", 1},  // purely textual
      {-5, "S", "Sun", 0},      // negative fuzzy acts as 0
      {0, "", "anything", 0},
      {0, "[", "{", -1},  // only A..Z fold: '[' is 0x5B, '{' is 0x7B
      {0, "\xe9", "a", 1},  // unsigned character codes
      {40, "abc", "abc", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    run_state.fuzzy_length = int16_t(c.fuzzy);
    EXPECT_EQ(sign(compare_values(c.left, c.right)), c.expected)
        << "fuzzy " << c.fuzzy << " '" << c.left << "' '" << c.right << "'";
  }
}

TEST_F(TimeValuesTest, CompareValuesCutsLongOperandsTo127Characters) {
  std::string a(300, 'x');
  std::string b(127, 'x');
  run_state.fuzzy_length = 1000;
  EXPECT_EQ(compare_values(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(compare_values((b + "a").c_str(), (b + "b").c_str()), 0);
  EXPECT_LT(compare_values(b.c_str(), (std::string(126, 'x') + "y").c_str()),
            0);
}

TEST_F(TimeValuesTest, RandomSequenceForSeed) {
  seed_random(1);
  for (int expected : {41, 18467, 6334, 26500, 19169, 15724}) {
    EXPECT_EQ(next_random(), expected);
  }
  seed_random(1);  // seeding restarts the sequence
  EXPECT_EQ(next_random(), 41);
}

TEST_F(TimeValuesTest, DrawRandomTimeStaysInRange) {
  struct Case {
    int hours, minutes, max_minutes;
  } cases[] = {
      {2, 0, 120}, {0, 1, 1}, {0, 30, 30}, {3, 20, 201}, {23, 59, 1489}};
  seed_random(12345);
  for (const Case& c : cases) {
    int highest = 0;
    for (int i = 0; i < 2000; ++i) {
      int h = c.hours, m = c.minutes;
      draw_random_time(h, m);
      ASSERT_GE(h, 0);
      ASSERT_GE(m, 0);
      ASSERT_LT(m, 60);
      highest = std::max(highest, h * 60 + m);
    }
    EXPECT_LE(highest, c.max_minutes) << c.hours << ":" << c.minutes;
    EXPECT_GE(highest, c.max_minutes * 9 / 10) << c.hours << ":" << c.minutes;
  }
}

TEST_F(TimeValuesTest, RandomRangeZeroGivesZeroAndStillDraws) {
  seed_random(1);
  int h = 0, m = 0;
  draw_random_time(h, m);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(next_random(), 18467);  // the draw took the first number
}

}  // namespace
}  // namespace korvand
