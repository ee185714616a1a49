#include "pc/uart8250.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace pc {
namespace {

using namespace uart;

// A far side that records what the UART did to it.
class RecordingLine : public HostLine {
 public:
  bool open(std::string&) override { return true; }
  void close() override {}
  void apply(const LineSettings& s) override { applied.push_back(s); }
  void set_modem_control(bool d, bool r) override {
    dtr = d;
    rts = r;
  }
  uint8_t modem_status() override { return msr; }
  void transmit(uint8_t b) override { sent.push_back(b); }
  int receive() override { return -1; }

  std::vector<LineSettings> applied;
  std::vector<uint8_t> sent;
  bool dtr = false, rts = false;
  uint8_t msr = kMsrCts | kMsrDsr;
};

class UartTest : public ::testing::Test {
 protected:
  UartTest() {
    uart.attach(&line);
    uart.set_irq_callback([this](bool level) { irq = level; });
  }
  Uart8250 uart;
  RecordingLine line;
  bool irq = false;
};

TEST_F(UartTest, IirReportsTheHighestPriorityCauseAndEachClearsInTurn) {
  uart.write(kMcr, kMcrOut2);
  uart.write(kIer, 0x0F);   // all four causes
  uart.modem_change(0x01);  // delta CTS
  uart.receive(0x41);
  uart.line_error(kLsrFe);
  // THR empty was raised by enabling its interrupt; all four are pending.
  EXPECT_TRUE(irq);
  EXPECT_EQ(uart.read(kIir), kIirLineStatus);
  EXPECT_EQ(uart.read(kLsr) & kLsrFe, kLsrFe);
  EXPECT_EQ(uart.read(kIir), kIirReceivedData);
  EXPECT_EQ(uart.read(kRbr), 0x41);
  EXPECT_EQ(uart.read(kIir), kIirThre);
  // Reading IIR while it showed THR empty acknowledged that cause.
  EXPECT_EQ(uart.read(kIir), kIirModemStatus);
  uart.read(kMsr);
  EXPECT_EQ(uart.read(kIir), kIirNoInterrupt);
  EXPECT_FALSE(irq);
}

TEST_F(UartTest, ReadSideEffects) {
  uart.receive(0x55);
  uart.line_error(kLsrOe | kLsrBi);
  uint8_t lsr = uart.read(kLsr);
  EXPECT_EQ(lsr & (kLsrDr | kLsrOe | kLsrBi), kLsrDr | kLsrOe | kLsrBi);
  // LSR read clears the error bits but not data ready; RBR read clears that.
  EXPECT_EQ(uart.read(kLsr) & (kLsrOe | kLsrBi), 0);
  EXPECT_FALSE(uart.can_receive());
  EXPECT_EQ(uart.read(kRbr), 0x55);
  EXPECT_TRUE(uart.can_receive());
  EXPECT_EQ(uart.read(kLsr) & kLsrDr, 0);
}

TEST_F(UartTest, Out2GatesTheIrqLine) {
  uart.write(kIer, kIerErbfi);
  uart.receive(1);
  EXPECT_EQ(uart.read(kIir), kIirReceivedData);
  EXPECT_FALSE(irq);
  uart.write(kMcr, kMcrOut2);
  EXPECT_TRUE(irq);
  uart.write(kMcr, 0);
  EXPECT_FALSE(irq);
}

TEST_F(UartTest, TransmitEmptyIsRaisedByEnablingAndByEachWrite) {
  uart.write(kMcr, kMcrOut2);
  uart.write(kIer, kIerEtbei);
  EXPECT_EQ(uart.read(kIir), kIirThre);
  EXPECT_EQ(uart.read(kIir), kIirNoInterrupt);
  uart.write(kRbr, 0x11);
  EXPECT_EQ(line.sent, std::vector<uint8_t>{0x11});
  EXPECT_EQ(uart.read(kLsr) & kLsrThre, kLsrThre);
  EXPECT_EQ(uart.read(kIir), kIirThre);
  // Enabling it again while it is already on raises nothing new.
  uart.write(kIer, kIerEtbei);
  EXPECT_EQ(uart.read(kIir), kIirNoInterrupt);
}

TEST_F(UartTest, DivisorLatchAndLineControlProgramTheHostLine) {
  uart.write(kLcr, kLcrDlab);
  uart.write(kRbr, 192);
  uart.write(kIer, 0);
  EXPECT_TRUE(line.applied.empty());  // nothing while the latch is open
  EXPECT_EQ(uart.read(kRbr), 192);    // DLAB redirects offsets 0 and 1
  uart.write(kLcr, 0x03);
  ASSERT_EQ(line.applied.size(), 1u);
  EXPECT_EQ(line.applied[0].baud, 600u);
  EXPECT_EQ(line.applied[0].data_bits, 8);
  EXPECT_EQ(line.applied[0].parity, 'N');
  EXPECT_EQ(line.applied[0].stop_bits, 1);
  EXPECT_EQ(uart.registers().divisor, 192);
  // Offset 1 is IER again once the latch is closed.
  uart.write(kIer, 0x05);
  EXPECT_EQ(uart.read(kIer), 0x05);
  EXPECT_EQ(uart.registers().divisor, 192);
  // The same settings again are not re-applied.
  uart.write(kLcr, 0x03);
  EXPECT_EQ(line.applied.size(), 1u);
}

TEST(UartLineSettings, FromDivisorAndLcr) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    unsigned baud;
    int data_bits;
    char parity;
    int stop_bits;
    bool brk;
    // clang-format off
  } cases[] = {
      {192, 0x03, 600, 8, 'N', 1, false},  {186, 0x03, 619, 8, 'N', 1, false},
      {96, 0x1A, 1200, 7, 'E', 1, false},  {96, 0x0A, 1200, 7, 'O', 1, false},
      {96, 0x2A, 1200, 7, 'M', 1, false},  {96, 0x3A, 1200, 7, 'S', 1, false},
      {12, 0x07, 9600, 8, 'N', 2, false},  {0, 0x43, 0, 8, 'N', 1, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    LineSettings s = line_settings_from(c.divisor, c.lcr);
    SCOPED_TRACE(::testing::Message() << "lcr " << int(c.lcr));
    EXPECT_EQ(s.baud, c.baud);
    EXPECT_EQ(s.data_bits, c.data_bits);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stop_bits, c.stop_bits);
    EXPECT_EQ(s.send_break, c.brk);
  }
}

TEST_F(UartTest, ModemControlAndStatusReachTheLine) {
  uart.write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  uart.write(kMcr, kMcrOut2);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  uint8_t msr = uart.read(kMsr);
  EXPECT_EQ(msr & 0xF0, kMsrCts | kMsrDsr);
  line.msr = kMsrDsr;  // CTS drops
  EXPECT_EQ(uart.read(kMsr), kMsrDsr | 0x01);
  EXPECT_EQ(uart.read(kMsr), kMsrDsr);  // the delta is read once
}

}  // namespace
}  // namespace pc
