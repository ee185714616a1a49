#include "link/link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "link/console.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/frames.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_pc.h"
#include "tests/support/two_ports.h"

namespace x10 {
namespace {

using x10test::Bytes;
using x10test::concat;
using x10test::repeat;

// Bytes 0..255 over and over, far more than the receive queue holds: a byte
// lost or read twice shows as a wrong one.
Bytes burst(int count = 1500) {
  Bytes all(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) all[i] = static_cast<uint8_t>(i);
  return all;
}

// Counts how often the stand-in asks when the next byte is due. Past any
// sound number of asks it stops answering, so a busy loop ends and fails
// instead of hanging.
class CountingPeer : public x10test::ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  int64_t next_byte_ms() override {
    if (++asks > 1000000) return -1;
    return ScriptedPeer::next_byte_ms();
  }
  long asks = 0;
};

class LinkTest : public x10test::TwoPortTest {
 protected:
  int64_t now_ms() { return pc::monotonic_ms(); }
};

TEST_F(LinkTest, PortChoice) {
  struct Case {
    const char* x10com;  // null: unset
    int port_argument;
    int expected_port;  // 0: the message and exit code 1
  };
  // clang-format off
  const Case cases[] = {
      {nullptr, 0, 1}, {"1", 0, 1},   {"2", 0, 2},  {" 2", 0, 2},  {"\t2", 0, 2},
      {"2abc", 0, 2},  {"3", 0, 0},   {"a2", 0, 0}, {"", 0, 0},    {"-1", 0, 0},
      {"65538", 0, 0},  {"65537", 0, 0},  // past 16 bits: no wrap to 2 or 1
      {"x", 2, 2},     {"9", 1, 1},   {nullptr, 2, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "X10COM=" << (c.x10com ? c.x10com : "(unset)")
                 << " port=" << c.port_argument);
    reset_link();
    pc.peer.clear_received();
    com2_peer.clear_received();
    pc.output();
    if (c.x10com) {
      setenv("X10COM", c.x10com, 1);
    } else {
      unsetenv("X10COM");
    }
    int code = pc::call_program([&] {
      open_link(c.port_argument, 0, 3);
      send_byte(0x5A);
      receive_byte();  // gives the byte time to leave
      return 0;
    });
    if (c.expected_port == 0) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(pc.output(), "Invalid COM port.  Only 1 and 2 are allowed.\n");
      EXPECT_TRUE(pc.peer.received().empty());
      EXPECT_TRUE(com2_peer.received().empty());
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pc.output(), "");
    const Bytes sent{0x5A};
    EXPECT_EQ(pc.peer.received(), c.expected_port == 1 ? sent : Bytes{});
    EXPECT_EQ(com2_peer.received(), c.expected_port == 2 ? sent : Bytes{});
    close_link();
  }
}

TEST_F(LinkTest, SyncAfterBrokenRunLeavesStatusByte) {
  open_link(0, 0, 3);
  pc.peer.send(concat({{0xFF, 0xFF, 0xFF, 0x00}, repeat(0xFF, 6), {0x42}}));
  EXPECT_EQ(wait_for_sync(), 1);
  EXPECT_EQ(receive_byte(), 0x42);
}

TEST_F(LinkTest, SilenceEndsSyncAndReceiveAfterOneTimeout) {
  open_link(0, 0, 3);
  pc.peer.send(repeat(0xFF, 5));
  int64_t start = now_ms();
  EXPECT_EQ(wait_for_sync(), 0);
  int64_t elapsed = now_ms() - start;
  EXPECT_GT(elapsed, 4000);
  EXPECT_LE(elapsed, 5000);

  start = now_ms();
  EXPECT_EQ(receive_byte(), -1);
  elapsed = now_ms() - start;
  EXPECT_GT(elapsed, 4000);
  EXPECT_LE(elapsed, 5000);

  set_reply_timeout(15);
  start = now_ms();
  EXPECT_EQ(receive_byte(), -1);
  elapsed = now_ms() - start;
  EXPECT_GT(elapsed, 16000);
  EXPECT_LE(elapsed, 17000);
}

TEST_F(LinkTest, LateByteWithinDeadlineIsReceived) {
  open_link(0, 0, 3);
  pc.peer.send({0x33}, 3900);
  EXPECT_EQ(receive_byte(), 0x33);
}

// The deadline is whole seconds: with a timeout of t a byte is taken until
// the second after the deadline begins, more than t + 1 seconds on.
TEST_F(LinkTest, ByteInTheLastSecondOfTheWaitIsReceived) {
  struct Case {
    int timeout;
    int64_t after_ms;  // from the start of the current second
    int expected;
  } cases[] = {
      {3, 4999, 0x44}, {3, 5001, -1}, {15, 16999, 0x44}, {15, 17001, -1}};
  open_link(0, 0, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.timeout << " s, byte at " << c.after_ms << " ms");
    set_reply_timeout(c.timeout);
    int64_t second = now_ms() / 1000 * 1000;
    pc.peer.send({0x44}, second + c.after_ms - now_ms());
    EXPECT_EQ(receive_byte(), c.expected);
    while (receive_byte() != -1) {
    }  // a late byte out of the way
  }
}

// A reply that came while the Control-Break question was open (answered
// after the deadline) is in the queue: it is the reply, not a timeout.
void answer_no_after_five_seconds(int) { delay_seconds(5); }

TEST_F(LinkTest, ByteReceivedDuringTheBreakQuestionIsNotLate) {
  open_link(0, 0, 3);
  pc::set_break_handler(pc::BreakAction::handler, answer_no_after_five_seconds);
  pc.peer.send({0x06}, 1000);
  pc.machine.press_break();
  int64_t start = now_ms();
  EXPECT_EQ(receive_byte(), 0x06);
  EXPECT_GT(now_ms() - start, 5000);  // the deadline had passed
}

// The device behind the port went away: bytes it sent before still count,
// then every wait fails at once, and standard error says so once.
class VanishingPeer : public x10test::ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  bool gone() override { return away; }
  bool away = false;
};

TEST_F(LinkTest, GoneDeviceFailsEveryWaitAtOnce) {
  VanishingPeer box(&pc.machine.clock());
  pc.machine.set_line(1, pc::make_peer_line(box, pc.machine.clock()));
  open_link(1, 0, 3);
  box.send({0xFF, 0x07});
  EXPECT_EQ(receive_byte(), 0xFF);
  EXPECT_FALSE(link_gone());
  box.away = true;
  int64_t start = now_ms();
  EXPECT_EQ(receive_byte(), 0x07);
  EXPECT_EQ(receive_byte(), -1);
  EXPECT_EQ(wait_for_sync(), 0);
  EXPECT_TRUE(link_gone());
  EXPECT_EQ(now_ms(), start);
  EXPECT_EQ(pc.errors(),
            "x10: COM1: the device has gone away (hang-up or error)\n");
  close_link();
  EXPECT_FALSE(link_gone());
  pc.machine.set_line(1, nullptr);  // before the peer goes
}

// A device that cannot be opened (missing, busy, not permitted) is named at
// the open and then is a gone device: no wait on it lasts, and the run's end
// names what COM1 was.
TEST_F(LinkTest, DeviceThatCannotOpenFailsEveryWaitAtOnce) {
  for (const char* reason :
       {"No such file or directory", "in use by pid 99 (korvand)",
        "Permission denied"}) {
    SCOPED_TRACE(reason);
    reset_link();
    pc.machine.set_line(1,
                        x10test::make_unopenable_line("/dev/ttyUSB0", reason));
    int64_t start = now_ms();
    int code = pc::call_program([] {
      open_link(1, 0, 5);
      send_byte(0x5A);
      EXPECT_EQ(wait_for_sync(), 0);
      EXPECT_EQ(receive_byte(), -1);
      EXPECT_TRUE(link_gone());
      close_link();
      return 3;
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(now_ms(), start);  // the virtual clock never had to move
    EXPECT_EQ(pc.errors(), std::string("x10: COM1 (/dev/ttyUSB0): ") + reason +
                               "\nx10: COM1 is /dev/ttyUSB0\n");
    EXPECT_FALSE(link_gone());
  }
}

// Silence on a device that opened: named at the end of the run, once, and
// only for the port that was silent.
TEST_F(LinkTest, SilentDeviceIsNamedAtTheEndOfTheRun) {
  x10test::PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  pc.machine.set_line(2, pc::make_tty_line(pty.slave_path()));
  int code = pc::call_program([] {
    open_link(2, 0, 1);
    EXPECT_EQ(receive_byte(), -1);
    EXPECT_EQ(receive_byte(), -1);
    close_link();
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pc.errors(), "x10: COM2 is " + pty.slave_path() + "\n");
  pc::call_program([] { return 0; });
  EXPECT_EQ(pc.errors(), "");
}

TEST_F(LinkTest, NoiseWithoutSyncEndsAtTheLimit) {
  open_link(0, 0, 3);
  // Five 0xFF and a zero, again and again, a byte time apart: never a sync,
  // never a silence. The stream outlasts the limit.
  Bytes noise;
  for (int i = 0; i < kSyncSearchLimit / 6 + 200; ++i) {
    Bytes chunk = concat({repeat(0xFF, 5), {0x00}});
    noise.insert(noise.end(), chunk.begin(), chunk.end());
  }
  pc.peer.send(noise, 0, 17);
  EXPECT_EQ(wait_for_sync(), 0);
  EXPECT_NE(receive_byte(), -1);  // the noise was still coming
}

// The whole burst is on the line at once; the program's queue takes 256.
TEST_F(LinkTest, BurstBeyondTheReceiveQueueIsReadWhole) {
  open_link(0, 0, 3);
  pc.peer.send(burst());
  for (uint8_t expected : burst()) ASSERT_EQ(receive_byte(), expected);
  EXPECT_EQ(receive_byte(), -1);
  EXPECT_EQ(port_counters()->overflow, 0);
}

// A reader as slow as VIRSAK's screen: one byte every fifth of a second. The
// full queue holds the rest on the line without waking the wait each time.
TEST_F(LinkTest, SlowReaderOfABurstLosesNothing) {
  CountingPeer peer(&pc.machine.clock());
  pc.machine.set_line(1, pc::make_peer_line(peer, pc.machine.clock()));
  open_link(1, 0, 0);
  peer.send(burst());
  int64_t start = now_ms();
  Bytes got;
  for (int i = 0; i < 1500; ++i) {
    wait_hundredths(20);
    int byte = get_byte();
    if (byte >= 0) got.push_back(static_cast<uint8_t>(byte));
  }
  EXPECT_EQ(got, burst());
  EXPECT_EQ(port_counters()->overflow, 0);
  EXPECT_GE(now_ms() - start, 1500 * 150);  // the virtual clock ran on
  EXPECT_LT(peer.asks, 10 * 1500);          // a few a wait, not a spin
  close_link();
}

// The same burst through a real pty, read on the real clock.
TEST_F(LinkTest, BurstOnAPtyIsReadWhole) {
  x10test::PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  pc::Machine machine(pc::make_real_clock());
  pc::MachineScope scope(machine);
  machine.capture_output();
  machine.set_input("");
  machine.set_line(1, pc::make_tty_line(pty.slave_path()));
  open_link(1, 0, 3);
  Bytes bytes = burst();
  ASSERT_TRUE(pty.write(std::string(bytes.begin(), bytes.end())));
  for (uint8_t expected : bytes) ASSERT_EQ(receive_byte(), expected);
  EXPECT_EQ(port_counters()->overflow, 0);
  close_link();
}

TEST_F(LinkTest, TestRunTouchesNoPort) {
  setenv("X10COM", "7", 1);  // not read in a test run
  int code = pc::call_program([&] {
    open_link(0, 1, 3);
    EXPECT_EQ(send_byte(0x12), 1);
    EXPECT_EQ(receive_byte(), 1);
    EXPECT_EQ(wait_for_sync(), 1);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pc.output(), "");
  EXPECT_TRUE(pc.peer.received().empty());
}

TEST_F(LinkTest, DeadlineIgnoresThePcClock) {
  open_link(0, 0, 3);
  int64_t before = deadline_after(3);
  pc::dos_set_time(0, 0, 0, 0);  // the PC clock back to midnight
  EXPECT_EQ(deadline_after(3), before);
}

}  // namespace
}  // namespace x10
