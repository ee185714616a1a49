#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// One character's length, as names and charts read them.
TEST(Utf8, Lengths) {
  struct Case {
    const char* bytes;
    size_t length;
    // clang-format off
  } cases[] = {
      {"a", 1}, {"\xC3\xA4", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x92\xA1", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xC3", 0}, {"\xE2\x82", 0}, {"\x80", 0}, {"\xC3\x41", 0},
      {"\xC0\xAF", 0}, {"\xE0\x80\xAF", 0}, {"\xF0\x80\x80\xAF", 0},  // overlong
      {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0}, {"\xF5\x80\x80\x80", 0},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(utf8_length(c.bytes, 0), c.length) << c.bytes;
}

TEST(Utf8, ValidText) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("Caf\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_FALSE(valid_utf8("Caf\xE9"));     // Latin-1
  EXPECT_FALSE(valid_utf8("ab\xE2\x82"));  // cut at the end
}

}  // namespace
}  // namespace base
