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
  const Case cases[] = {
      {"2", 2},          {" \t 12", 12},      {"-7", -7},     {"+5", 5},       {"2abc", 2},
      {"a2", 0},         {"", 0},             {"-", 0},       {" - 3", 0},     {"16\n", 16},
      {"32767", 32767},  {"32768", -32768},   {"65538", 2},   {"-32769", 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ReadDecimal, LongDigitStringWrapsWithoutOverflow) {
  // 10^400 is a multiple of 2^16, so only the last digit survives the wrap.
  std::string digits = "1" + std::string(399, '0') + "7";
  EXPECT_EQ(read_decimal(digits.c_str()), 7);
  EXPECT_EQ(read_decimal(("-" + digits).c_str()), -7);
}

}  // namespace
}  // namespace x10
