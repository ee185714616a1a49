// The speaker through its ports, on a test machine.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using x10test::TestPc;

TEST(Speaker, ToneRecordedFromTimerAndGateBits) {
  TestPc pc;
  uint8_t kept = inb(0x61);
  outb(0x43, 0xB6);
  outb(0x42, 1355 & 0xFF);
  outb(0x42, 1355 >> 8);
  outb(0x61, kept | 0x03);
  pc.machine.clock().advance_to(monotonic_ms() + 55);
  outb(0x61, inb(0x61) & ~0x03);
  ASSERT_EQ(pc.machine.tones().size(), 1u);
  const Tone& t = pc.machine.tones()[0];
  EXPECT_EQ(t.divisor, 1355u);
  EXPECT_EQ(t.frequency, 880u);
  EXPECT_EQ(t.duration_ms, 55);
  // Only bit 0 (gate without speaker data) is no tone.
  outb(0x61, 0x01);
  outb(0x61, 0x00);
  EXPECT_EQ(pc.machine.tones().size(), 1u);
}

}  // namespace
}  // namespace pc
