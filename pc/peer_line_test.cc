// The in-process far side: the scripted peer's timing and its request
// recogniser, seen through the peer line on a virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes preamble(int n) { return Bytes(static_cast<std::size_t>(n), 0xFF); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ScriptedPeer, SendSchedulesAfterNowOrAfterTheLastQueuedByte) {
  x10test::TestPc pc;
  HostLine* line = pc.machine.line(1);
  std::string reason;
  ASSERT_TRUE(line->open(reason));
  int64_t t0 = monotonic_ms();
  pc.peer.send({1, 2, 3}, 100, 10);
  pc.peer.send({4}, 5);
  EXPECT_EQ(line->next_receive_ms(), t0 + 100);
  EXPECT_EQ(line->receive(), -1);  // not due yet
  pc.machine.clock().advance_to(t0 + 110);
  EXPECT_EQ(line->receive(), 1);
  EXPECT_EQ(line->receive(), 2);
  EXPECT_EQ(line->receive(), -1);
  EXPECT_EQ(line->next_receive_ms(), t0 + 120);
  pc.machine.clock().advance_to(t0 + 125);
  EXPECT_EQ(line->receive(), 3);
  EXPECT_EQ(line->receive(), 4);  // 5 ms after the 3 was due
  EXPECT_EQ(line->next_receive_ms(), -1);
}

TEST(ScriptedPeer, RecognisesRequestsAfterTheirPreamble) {
  x10test::TestPc pc;
  HostLine* line = pc.machine.line(1);
  std::string reason;
  ASSERT_TRUE(line->open(reason));
  pc.peer.reply_to_requests(
      [](const Bytes& frame) {
        return Bytes{0xFF, static_cast<uint8_t>(frame.size())};
      },
      50);
  Bytes event = {3,    0x05, 0x08, 0x7F, 0xFF, 0x1E,
                 0x10, 0x40, 0xF0, 0x02, 0xF8, 0xFF};
  Bytes stream = preamble(15) + Bytes{4} +  // 15 bytes 0xFF: no request
                 preamble(20) + event +     // data may hold 0xFF
                 preamble(16) + Bytes{4} +  // back to back, no data
                 Bytes{9} + preamble(16) + Bytes{0, 0x0A};
  for (uint8_t b : stream) line->transmit(b);
  ASSERT_EQ(pc.peer.requests().size(), 3u);
  EXPECT_EQ(pc.peer.requests()[0], event);
  EXPECT_EQ(pc.peer.requests()[1], Bytes{4});
  EXPECT_EQ(pc.peer.requests()[2], (Bytes{0, 0x0A}));
  EXPECT_EQ(pc.peer.received(), stream);
  // Each answer comes 50 ms after its request, one after the other.
  EXPECT_EQ(line->next_receive_ms(), monotonic_ms() + 50);
  pc.machine.clock().advance_to(monotonic_ms() + 150);
  Bytes answers;
  for (int b; (b = line->receive()) >= 0;)
    answers.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(answers, (Bytes{0xFF, 12, 0xFF, 1, 0xFF, 2}));
}

}  // namespace
}  // namespace pc
