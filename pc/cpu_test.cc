// Interrupt delivery through the vector table and the 8259, and the
// real-mode memory the programs read.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

constexpr uint16_t kCom1 = 0x3F8;

int g_calls = 0;
bool g_send_eoi = true;
bool g_flag_inside = true;

// A minimal COM1 receive handler: takes the byte, maybe acknowledges.
void com1_handler() {
  ++g_calls;
  g_flag_inside = interrupts_enabled();
  if (g_send_eoi) outb(0x20, 0x64);
  while (inb(kCom1 + 2) == 0x04) inb(kCom1);
}

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() {
    g_calls = 0;
    g_send_eoi = true;
    host_line_open(1);
    dos_set_vector(0x0C, far_pointer_of(com1_handler));
    outb(kCom1 + 3, 0x03);
    outb(kCom1 + 1, 0x01);  // received data interrupts
    outb(kCom1 + 4, 0x08);  // OUT2
  }
  // Delivers one byte from the peer into the UART.
  void byte_arrives(uint8_t b) {
    pc.peer.send({b});
    idle(monotonic_ms() + 10);
  }
  x10test::TestPc pc;
};

TEST_F(CpuTest, MaskedIrqWaitsUntilUnmasked) {
  EXPECT_EQ(inb(0x21) & 0x10, 0x10);  // as the BIOS leaves it
  byte_arrives('a');
  EXPECT_EQ(g_calls, 0);
  outb(0x21, inb(0x21) & ~0x10);  // taken right after this port write
  EXPECT_EQ(g_calls, 1);
  EXPECT_FALSE(g_flag_inside);  // the handler runs with interrupts off
  EXPECT_TRUE(interrupts_enabled());
}

TEST_F(CpuTest, TakenAtStiNotWhileDisabled) {
  outb(0x21, inb(0x21) & ~0x10);
  cli();
  byte_arrives('a');
  inb(0x21);
  EXPECT_EQ(g_calls, 0);
  sti();
  EXPECT_EQ(g_calls, 1);
}

TEST_F(CpuTest, WithoutEndOfInterruptNoFurtherInterrupt) {
  outb(0x21, inb(0x21) & ~0x10);
  g_send_eoi = false;
  byte_arrives('a');
  EXPECT_EQ(g_calls, 1);
  byte_arrives('b');
  EXPECT_EQ(g_calls, 1);                   // IRQ 4 still in service
  EXPECT_EQ(inb(kCom1 + 5) & 0x01, 0x01);  // 'b' waits in the UART
  // The request latched in IRR is served as soon as the EOI comes.
  g_send_eoi = true;
  outb(0x20, 0x64);
  EXPECT_EQ(g_calls, 2);
  byte_arrives('c');
  EXPECT_EQ(g_calls, 3);
}

TEST_F(CpuTest, UnhookedVectorGetsTheDefaultAcknowledge) {
  uint32_t bios = 0;
  dos_set_vector(0x0C, bios = 0xF000E030);
  outb(0x21, inb(0x21) & ~0x10);
  byte_arrives('a');
  EXPECT_EQ(g_calls, 0);
  outb(0x20, 0x0B);
  EXPECT_EQ(inb(0x20), 0);  // nothing left in service
}

TEST(Memory, VectorsBiosDataAreaAndModelByte) {
  x10test::TestPc pc;
  dos_set_vector(0x0B, 0x12345678);
  EXPECT_EQ(peek_word(0, 0x0B * 4), 0x5678);      // offset first
  EXPECT_EQ(peek_word(0, 0x0B * 4 + 2), 0x1234);  // then segment
  EXPECT_EQ(peek_byte(0, 0x0B * 4 + 3), 0x12);
  EXPECT_EQ(peek_word(0x40, 0), 0);  // no device open yet
  host_line_open(1);
  EXPECT_EQ(peek_word(0x40, 0), 0x3F8);
  EXPECT_EQ(peek_word(0, 0x400), 0x3F8);  // the same byte, other segment
  EXPECT_EQ(peek_word(0x40, 2), 0);       // COM2 has no device here
  host_line_close(1);
  EXPECT_EQ(peek_word(0x40, 0), 0);
  EXPECT_EQ(peek_byte(0xF000, 0xFFFE), 0xFC);
  pc.machine.set_model_byte(0xFD);
  EXPECT_EQ(peek_byte(0xF000, 0xFFFE), 0xFD);
}

TEST(Memory, DosVersionAndUnopenableDevice) {
  x10test::TestPc pc;
  EXPECT_EQ(dos_version().major, 5);
  pc.machine.set_dos_version(1, 10);
  EXPECT_EQ(dos_version().major, 1);
  EXPECT_EQ(dos_version().minor, 10);
  pc.machine.set_program_name("pasket");
  pc.machine.set_line(2, x10test::make_unopenable_line(
                             "/dev/ttyUSB0", "Device or resource busy"));
  host_line_open(2);
  EXPECT_EQ(pc.errors(),
            "pasket: COM2 (/dev/ttyUSB0): Device or resource busy\n");
  EXPECT_EQ(peek_word(0x40, 2), 0);
}

TEST(FarPointers, StablePerHandler) {
  auto a = far_pointer_of(com1_handler);
  EXPECT_EQ(far_pointer_of(com1_handler), a);
  EXPECT_NE(far_pointer_of([] {}), a);
}

}  // namespace
}  // namespace pc
