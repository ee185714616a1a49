// The current machine: none set up is a loud stop, never the process's own
// ports and clock.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {
namespace {

TEST(CurrentMachine, NoneSetUpAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(monotonic_ms(), "no machine current");
  EXPECT_DEATH(outb(0x3FC, 0x0B), "no machine current");
}

}  // namespace
}  // namespace pc
