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

  TestPc pc;
};

TEST_F(SerialTest, BytesFlowBothWaysInOrderThroughTheHandler) {
  open_port(1);
  for (int b : {0xFF, 0x00, 0x13, 0x80, 0x41}) put_byte(b);
  EXPECT_EQ(pc.peer.received(), (std::vector<uint8_t>{0xFF, 0x00, 0x13, 0x80, 0x41}));
  EXPECT_EQ(tx_free(), kTransmitQueueSize);

  pc.peer.send({1, 2, 3, 0xFE}, 10, 5);
  EXPECT_EQ(get_byte(), -1);  // nothing due yet
  run_line();
  EXPECT_EQ(take_all(), (std::vector<int>{1, 2, 3, 0xFE}));
}

}  // namespace
}  // namespace x10
