// The serial driver against the stand-in PC's UART and PIC models, with a
// scripted far side on COM1 and a virtual clock.
#include "link/serial.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace x10 {
namespace {

using x10test::TestPc;

class SerialTest : public ::testing::Test {
 protected:
  SerialTest() { reset_serial_driver(); }
  ~SerialTest() override { reset_serial_driver(); }

  // The link's opening sequence.
  void open_port(int port, unsigned baud = 600, char parity = 'N',
                 int stop_bits = 1, char flow = 'D', char handshake = 'D') {
    select_port(port);
    save_vector();
    ASSERT_EQ(install_port(), 1);
    configure_port(baud, handshake, parity, stop_bits, flow);
  }

  // Lets the machine run until the peer has nothing more to send.
  void run_line(int64_t ms = 1000) {
    int64_t end = pc::monotonic_ms() + ms;
    while (pc::monotonic_ms() < end) pc::idle(end);
  }

  std::vector<int> take_all() {
    std::vector<int> out;
    for (int b; (b = get_byte()) >= 0;) out.push_back(b);
    return out;
  }

  uint8_t pic_mask() { return pc::inb(0x21); }
  void mask_irq4() { pc::outb(0x21, pic_mask() | 0x10); }
  void unmask_irq4() { pc::outb(0x21, pic_mask() & ~0x10); }

  TestPc pc;
};

// A far side with chosen modem status lines, for the handshake.
class ModemLine : public pc::HostLine {
 public:
  explicit ModemLine(uint8_t status) : status_(status) {}
  bool open(std::string&) override { return true; }
  void close() override {}
  void apply(const pc::LineSettings&) override {}
  void set_modem_control(bool, bool) override {}
  uint8_t modem_status() override { return status_; }
  void transmit(uint8_t b) override { sent.push_back(b); }
  int receive() override { return -1; }
  std::vector<uint8_t> sent;

 private:
  uint8_t status_;
};

TEST_F(SerialTest, BytesFlowBothWaysInOrderThroughTheHandler) {
  open_port(1);
  for (int b : {0xFF, 0x00, 0x13, 0x80, 0x41}) put_byte(b);
  EXPECT_EQ(pc.peer.received(),
            (std::vector<uint8_t>{0xFF, 0x00, 0x13, 0x80, 0x41}));
  EXPECT_EQ(tx_free(), kTransmitQueueSize);

  pc.peer.send({1, 2, 3, 0xFE}, 10, 5);
  EXPECT_EQ(get_byte(), -1);  // nothing due yet
  run_line();
  EXPECT_EQ(take_all(), (std::vector<int>{1, 2, 3, 0xFE}));
  // Every interrupt was acknowledged: nothing stays in service.
  pc::outb(0x20, 0x0B);
  EXPECT_EQ(pc::inb(0x20), 0);
  pc::outb(0x20, 0x0A);
}

TEST_F(SerialTest, ConfigureProgramsDivisorLineControlAndInterrupts) {
  struct Case {
    unsigned baud;
    char parity;
    int stop_bits;
    bool pcjr;
    uint16_t divisor;
    uint8_t lcr;
  } cases[] = {
      {600, 'N', 1, false, 192, 0x03}, {600, 'N', 1, true, 186, 0x03},
      {1200, 'N', 1, false, 96, 0x03}, {1200, 'E', 1, false, 96, 0x1A},
      {600, 'O', 1, false, 192, 0x0A}, {600, 'M', 1, false, 192, 0x2A},
      {600, 'N', 2, false, 192, 0x07}, {600, 'D', 3, false, 192, 0x07},
      {9600, 'E', 2, false, 12, 0x1E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.baud << c.parity << c.stop_bits
                                      << (c.pcjr ? " PCjr" : ""));
    reset_serial_driver();
    pc.machine.set_model_byte(c.pcjr ? 0xFD : 0xFC);
    open_port(1, c.baud, c.parity, c.stop_bits);
    pc::UartRegisters r = pc.machine.uart_registers(1);
    EXPECT_EQ(r.divisor, c.divisor);
    EXPECT_EQ(r.lcr, c.lcr);
    EXPECT_EQ(r.ier, 0x05);
    EXPECT_EQ(r.mcr, 0x0B);
    EXPECT_EQ(pic_mask() & 0x10, 0);
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_TRUE(pc.peer.dtr() && pc.peer.rts());
    uninstall_port();
  }
  // The host line got the link's 600 baud 8N1 (the last case aside).
  reset_serial_driver();
  pc.machine.set_model_byte(0xFC);
  open_port(1);
  EXPECT_EQ(pc.peer.line_settings().baud, 600u);
  EXPECT_EQ(pc.peer.line_settings().data_bits, 8);
  EXPECT_EQ(pc.peer.line_settings().parity, 'N');
  EXPECT_EQ(pc.peer.line_settings().stop_bits, 1);
}

TEST_F(SerialTest, ParityModesClearBitSevenOfReceivedBytes) {
  open_port(1, 1200, 'E', 1);
  pc.peer.send({0xC1, 0x41});
  run_line();
  EXPECT_EQ(take_all(), (std::vector<int>{0x41, 0x41}));
}

TEST_F(SerialTest, TransmitQueueWrapsAndLosesTheByteOverCapacity) {
  open_port(1);
  mask_irq4();  // the transmitter waits: bytes stay queued
  for (int i = 0; i < 100; ++i) put_byte(i);
  unmask_irq4();
  pc.peer.clear_received();
  mask_irq4();
  // Head and tail now stand at 100: the next 128 bytes wrap around the ring.
  for (int i = 0; i < kTransmitQueueSize; ++i) put_byte(i);
  EXPECT_EQ(tx_free(), 0);
  put_byte(0xEE);
  EXPECT_EQ(port_counters()->overflow, 1);
  EXPECT_TRUE(pc.peer.received().empty());
  unmask_irq4();
  ASSERT_EQ(pc.peer.received().size(), 128u);
  for (int i = 0; i < kTransmitQueueSize; ++i)
    EXPECT_EQ(pc.peer.received()[i], i);
  EXPECT_EQ(tx_free(), kTransmitQueueSize);
  EXPECT_EQ(pc.machine.uart_registers(1).ier, 0x05);  // transmitter idle again
}

TEST_F(SerialTest, ReceiveQueueWrapsAndDropsBytesOverCapacity) {
  open_port(1);
  std::vector<uint8_t> first(200);
  for (int i = 0; i < 200; ++i) first[i] = static_cast<uint8_t>(i);
  pc.peer.send(first);
  run_line();
  EXPECT_EQ(take_all().size(), 200u);
  // The ring now starts at 200: 300 more bytes wrap it. The 44 it cannot
  // take wait on the line, as they would on a line that brings one byte a
  // byte time...
  std::vector<uint8_t> more(300);
  for (int i = 0; i < 300; ++i) more[i] = static_cast<uint8_t>(i);
  pc.peer.send(more, 0, 1);
  run_line();
  EXPECT_EQ(rx_count(), kReceiveQueueSize);
  EXPECT_EQ(pc.peer.pending(), 44u);
  EXPECT_EQ(port_counters()->overflow, 0);
  // ...and where they do reach the handler, it drops them.
  pc::set_receive_room(1, nullptr);
  run_line();
  EXPECT_EQ(pc.peer.pending(), 0u);
  EXPECT_EQ(port_counters()->overflow, 44);
  std::vector<int> got = take_all();
  ASSERT_EQ(got.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(SerialTest, FlowControlSendsXoffOnceAndXonOnce) {
  open_port(1, 600, 'N', 1, 'E');
  pc.peer.send(std::vector<uint8_t>(128, 'a'));
  run_line();
  EXPECT_TRUE(pc.peer.received().empty());  // 128 waiting: not yet
  pc.peer.send(std::vector<uint8_t>(20, 'b'));
  run_line();
  EXPECT_EQ(pc.peer.received(), std::vector<uint8_t>{0x13});
  EXPECT_EQ(rx_count(), 148);
  while (rx_count() > 12) get_byte();
  EXPECT_EQ(pc.peer.received(), std::vector<uint8_t>{0x13});
  get_byte();  // 11 remain
  EXPECT_EQ(pc.peer.received(), (std::vector<uint8_t>{0x13, 0x11}));
  while (get_byte() >= 0) {
  }
  EXPECT_EQ(pc.peer.received().size(), 2u);
}

TEST_F(SerialTest, XoffFromTheFarSideHoldsSendingAndXonResumesIt) {
  open_port(1, 600, 'N', 1, 'E');
  pc.peer.send({0x13});
  run_line();
  EXPECT_EQ(get_byte(), 0x13);  // queued all the same
  put_byte('x');
  put_byte('y');
  EXPECT_TRUE(pc.peer.received().empty());
  EXPECT_EQ(tx_free(), kTransmitQueueSize - 2);
  pc.peer.send({0x91});  // XON in the low seven bits
  run_line();
  EXPECT_EQ(pc.peer.received(), (std::vector<uint8_t>{'x', 'y'}));
}

TEST_F(SerialTest, PriorityBytesGoFirstAndOverwriteTheHeadWhenFull) {
  open_port(1);
  mask_irq4();
  put_byte(1);
  put_byte(2);
  put_priority(9);
  unmask_irq4();
  EXPECT_EQ(pc.peer.received(), (std::vector<uint8_t>{9, 1, 2}));
  pc.peer.clear_received();
  mask_irq4();
  for (int i = 0; i < kTransmitQueueSize; ++i) put_byte(i);
  put_priority(0xAA);
  EXPECT_EQ(port_counters()->overflow, 1);
  unmask_irq4();
  ASSERT_EQ(pc.peer.received().size(), 128u);
  EXPECT_EQ(pc.peer.received()[0], 0xAA);
  EXPECT_EQ(pc.peer.received()[1], 1);
}

TEST_F(SerialTest, InjectedBytesJoinTheReceiveQueue) {
  open_port(1);
  pc::cli();
  inject_received_byte(7);
  EXPECT_FALSE(pc::interrupts_enabled());  // left as it was found
  pc::sti();
  for (int i = 1; i < kReceiveQueueSize; ++i) inject_received_byte(i);
  inject_received_byte(0xEE);
  EXPECT_EQ(port_counters()->overflow, 1);
  EXPECT_EQ(get_byte(), 7);
  EXPECT_EQ(get_byte(), 1);
}

TEST_F(SerialTest, NextReceivedByteLeavesItQueued) {
  EXPECT_EQ(next_received_byte(), -1);  // no port selected
  open_port(1, 600, 'E');
  EXPECT_EQ(next_received_byte(), -1);
  inject_received_byte(0xC1);
  inject_received_byte(0x02);
  // With parity the top bit is the parity bit, as get_byte gives it.
  EXPECT_EQ(next_received_byte(), 0x41);
  EXPECT_EQ(next_received_byte(), 0x41);
  EXPECT_EQ(rx_count(), 2);
  EXPECT_EQ(get_byte(), 0x41);
  EXPECT_EQ(next_received_byte(), 0x02);
  EXPECT_EQ(get_byte(), 0x02);
  EXPECT_EQ(next_received_byte(), -1);
}

TEST_F(SerialTest, LineStatusInterruptsAreCounted) {
  open_port(1);
  pc.machine.uart_line_error(1, 0x02 | 0x08);
  pc.machine.uart_line_error(1, 0x04 | 0x10);
  pc.machine.uart_line_error(1, 0x02);
  PortCounters* c = port_counters();
  EXPECT_EQ(c->overrun, 2);
  EXPECT_EQ(c->framing, 1);
  EXPECT_EQ(c->parity_error, 1);
  EXPECT_EQ(c->break_count, 1);
}

TEST_F(SerialTest, HandshakeCountsMissingModemLinesAndSendsAnyway) {
  struct Case {
    uint8_t status;
    int dsr_timeouts, cts_timeouts;
  } cases[] = {
      {0, 1, 0}, {pc::kMsrDsr, 0, 1}, {pc::kMsrDsr | pc::kMsrCts, 0, 0}};
  for (const Case& c : cases) {
    reset_serial_driver();
    auto line = std::make_unique<ModemLine>(c.status);
    ModemLine* seen = line.get();
    pc.machine.set_line(2, std::move(line));
    open_port(2, 600, 'N', 1, 'D', 'M');
    put_byte(0x5A);
    EXPECT_EQ(seen->sent, std::vector<uint8_t>{0x5A});
    EXPECT_EQ(port_counters()->dsr_timeout, c.dsr_timeouts);
    EXPECT_EQ(port_counters()->cts_timeout, c.cts_timeouts);
    EXPECT_EQ(port_counters()->transmitter_busy, 0);
    uninstall_port();
  }
}

TEST_F(SerialTest, SecondInstallChangesNothing) {
  open_port(1);
  mask_irq4();
  for (int i = 0; i <= kTransmitQueueSize; ++i) put_byte(i);
  ASSERT_EQ(port_counters()->overflow, 1);
  uint32_t vector = pc::dos_get_vector(0x0C);
  EXPECT_EQ(install_port(), 1);
  EXPECT_EQ(port_counters()->overflow, 1);
  EXPECT_EQ(pc::dos_get_vector(0x0C), vector);
  EXPECT_EQ(tx_free(), 0);
}

TEST_F(SerialTest, UninstalledPortIsInert) {
  select_port(1);
  EXPECT_EQ(get_byte(), -1);
  put_byte(0x41);
  put_priority(0x42);
  inject_received_byte(0x43);
  EXPECT_EQ(rx_count(), 0);
  EXPECT_EQ(tx_free(), 0);
  configure_port(600, 'D', 'N', 1, 'D');  // only stores the settings
  EXPECT_EQ(com1_port.baud, 600);
  EXPECT_EQ(pc.machine.uart_registers(1).divisor, 0);
  EXPECT_EQ(get_byte(), -1);
  EXPECT_TRUE(pc.peer.received().empty());
}

TEST_F(SerialTest, PortIsAbsentWhenItsDeviceCannotOpen) {
  pc.machine.set_program_name("quendal");
  pc.machine.set_line(1, x10test::make_unopenable_line(
                             "/dev/ttyS0", "No such file or directory"));
  select_port(1);
  save_vector();
  EXPECT_EQ(install_port(), 0);
  EXPECT_EQ(pc.errors(),
            "quendal: COM1 (/dev/ttyS0): No such file or directory\n");
  configure_port(600, 'D', 'N', 1, 'D');
  put_byte(1);
  EXPECT_EQ(get_byte(), -1);
  // COM2 has no device at all in a test machine.
  select_port(2);
  EXPECT_EQ(install_port(), 0);
}

TEST_F(SerialTest, DisableMasksTheIrqAndCloseRestoresTheVector) {
  for (uint8_t dos_major : {5, 1}) {
    SCOPED_TRACE(int(dos_major));
    reset_serial_driver();
    pc.machine.set_dos_version(dos_major, 0);
    pc::dos_set_vector(0x0C, 0xF000FF53);
    open_port(1);
    EXPECT_NE(pc::dos_get_vector(0x0C), 0xF000FF53u);
    disable_port();
    EXPECT_EQ(pic_mask() & 0x10, 0x10);
    EXPECT_EQ(pc.machine.uart_registers(1).ier, 0);
    pc.peer.send({0x31});
    run_line();
    EXPECT_EQ(rx_count(), 0);  // nothing reaches the queue any more
    uninstall_port();
    EXPECT_EQ(pc::dos_get_vector(0x0C), 0xF000FF53u);
    EXPECT_EQ(pc::peek_word(0x40, 0), 0);  // the device is closed again
  }
}

TEST_F(SerialTest, ModemLinesAndBreak) {
  open_port(1);
  drop_dtr_rts();
  EXPECT_FALSE(pc.peer.dtr() || pc.peer.rts());
  EXPECT_EQ(pc.machine.uart_registers(1).mcr, 0x08);
  raise_dtr_rts();
  EXPECT_TRUE(pc.peer.dtr() && pc.peer.rts());
  int applied = pc.peer.line_settings_applied();
  send_break();
  EXPECT_EQ(pc.peer.line_settings_applied(), applied + 2);  // on, then off
  EXPECT_FALSE(pc.peer.line_settings().send_break);
  EXPECT_EQ(pc.machine.uart_registers(1).lcr, 0x03);
}

}  // namespace
}  // namespace x10
