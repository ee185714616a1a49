#include "link/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace x10 {
namespace {

TEST(ReadDecimal, Forms) {
  struct Case {
    const char* text;
    int16_t value;
  };
  // clang-format off
  const Case cases[] = {
      {"2", 2},          {" \t 12", 12},      {"-7", -7},     {"+5", 5},       {"2abc", 2},
      {"a2", 0},         {"", 0},             {"-", 0},       {" - 3", 0},     {"16\n", 16},
      {"32767", 32767},  {"-32768", -32768},  {"007", 7},
      // Past the 16-bit int: its nearest end, never a wrap into 1, 2 ...
      {"32768", 32767},  {"65537", 32767},    {"65538", 32767},   {"131073", 32767},
      {"-32769", -32768}, {"-65535", -32768}, {"4294967297", 32767},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ReadDecimal, PlainDecimal) {
  EXPECT_TRUE(plain_decimal("7", 7));
  EXPECT_TRUE(plain_decimal("07", 7));
  EXPECT_TRUE(plain_decimal("0", 0));
  EXPECT_FALSE(plain_decimal("20", 4));
  EXPECT_FALSE(plain_decimal("+7", 7));
  EXPECT_FALSE(plain_decimal(" 7", 7));
  EXPECT_FALSE(plain_decimal("7x", 7));
  EXPECT_FALSE(plain_decimal("", 0));
  EXPECT_FALSE(plain_decimal("x", 0));
  EXPECT_FALSE(plain_decimal("99999", 15));
}

TEST(ReadDecimal, LongDigitStringWithoutOverflow) {
  // 10^400 + 7: a wrap would leave 7.
  std::string digits = "1" + std::string(399, '0') + "7";
  EXPECT_EQ(read_decimal(digits.c_str()), 32767);
  EXPECT_EQ(read_decimal(("-" + digits).c_str()), -32768);
}

}  // namespace
}  // namespace x10
