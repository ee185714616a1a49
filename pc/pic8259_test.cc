#include "pc/pic8259.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(Pic, PriorityMaskAndInService) {
  Pic8259 pic;
  pic.write(pic::kImr, 0x00);
  pic.set_input(4, true);
  pic.set_input(3, true);
  EXPECT_EQ(pic.next_request(), 3);  // lower number, higher priority
  pic.acknowledge(3);
  EXPECT_EQ(pic.next_request(), -1);  // IRQ 4 waits behind IRQ 3 in service
  pic.write(pic::kOcw2, 0x63);        // specific EOI for 3
  EXPECT_EQ(pic.next_request(), 4);
  pic.write(pic::kImr, 0x10);
  EXPECT_EQ(pic.next_request(), -1);  // masked, still requested
  EXPECT_EQ(pic.irr() & 0x10, 0x10);
  pic.write(pic::kImr, 0x00);
  pic.acknowledge(4);
  pic.set_input(1, true);
  EXPECT_EQ(pic.next_request(), 1);  // a higher priority gets through
}

TEST(Pic, EndOfInterruptCommands) {
  Pic8259 pic;
  pic.write(pic::kImr, 0x00);
  pic.set_input(3, true);
  pic.acknowledge(3);
  pic.set_input(4, true);
  pic.acknowledge(4);  // (nested, as after an STI in the IRQ 3 handler)
  EXPECT_EQ(pic.isr(), 0x18);
  pic.write(pic::kOcw2, 0x64);  // specific: only 4
  EXPECT_EQ(pic.isr(), 0x08);
  pic.write(pic::kOcw2, 0x20);  // non-specific: the highest
  EXPECT_EQ(pic.isr(), 0x00);
  // Two in service: a non-specific EOI ends only the higher-priority one.
  pic.set_input(3, false);
  pic.set_input(4, false);
  pic.set_input(3, true);
  pic.acknowledge(3);
  pic.set_input(4, true);
  pic.acknowledge(4);
  ASSERT_EQ(pic.isr(), 0x18);
  pic.write(pic::kOcw2, 0x20);
  EXPECT_EQ(pic.isr(), 0x10);
  pic.write(pic::kOcw2, 0x20);
  EXPECT_EQ(pic.isr(), 0x00);
  pic.write(pic::kOcw2, 0x0B);  // OCW3: read ISR
  pic.set_input(5, true);
  pic.acknowledge(5);
  EXPECT_EQ(pic.read(pic::kOcw2), 0x20);
}

TEST(Pic, RequestsAreEdgeTriggered) {
  Pic8259 pic;
  pic.write(pic::kImr, 0x00);
  pic.set_input(4, true);
  pic.acknowledge(4);
  pic.write(pic::kOcw2, 0x64);
  // The line is still high but no new edge came: nothing to take.
  pic.set_input(4, true);
  EXPECT_EQ(pic.next_request(), -1);
  pic.set_input(4, false);
  pic.set_input(4, true);
  EXPECT_EQ(pic.next_request(), 4);
  // A request withdrawn before it is taken goes away.
  pic.set_input(4, false);
  EXPECT_EQ(pic.next_request(), -1);
}

}  // namespace
}  // namespace pc
