// Standard output and the code page 437 writer, on a test machine.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::TestPc;

TEST(Output, WriteAndPrintfAndCodePage437) {
  TestPc pc;
  write(std::string_view("a\0b", 3));
  std::string long_text(1000, 'x');
  pc::printf("%s|%d|%%s\n", long_text.c_str(), -7);
  EXPECT_EQ(pc.output(), std::string("a\0b", 3) + long_text + "|-7|%s\n");
  write_cp437("\xB3\xFA\x03\r\n");
  EXPECT_EQ(pc.output(), "\xB3\xFA\x03\r\n");  // raw bytes by default
  pc.machine.set_cp437_utf8(true);
  write_cp437("\xB3\xFA\x03\x10\r\nA");
  EXPECT_EQ(pc.output(), "\u2502\u00B7\u2665\u25BA\r\nA");
  write("\xB3");  // plain writes pass unchanged
  EXPECT_EQ(pc.output(), "\xB3");
}

}  // namespace
}  // namespace pc
