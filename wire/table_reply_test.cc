#include "wire/table_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace wire {
namespace {

// A table with records in slots 0, 5 and 127; the one in 5 holds 0xFF
// bytes after its first, which free no slot.
std::vector<uint8_t> sample_reply(uint8_t records[3][kRecordSize]) {
  const uint8_t made[3][kRecordSize] = {
      {kNormal, 0x7F, 0x12, 0x06, 0x00, 0x10, 0x00, 0x02},
      {kSecurity, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {kToday, 0x01, 0x17, 0x3B, 0xE0, 0xFF, 0xFF, 0x05}};
  std::memcpy(records, made, sizeof made);
  std::vector<uint8_t> reply = {kStatusAccepted};
  uint8_t sum = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    int r = slot == 0 ? 0 : slot == 5 ? 1 : slot == 127 ? 2 : -1;
    if (r < 0) {
      reply.push_back(kFree);
      continue;
    }
    for (uint8_t b : made[r]) {
      reply.push_back(b);
      sum = uint8_t(sum + b);
    }
  }
  reply.push_back(sum);
  return reply;
}

TEST(TableReply, ReadWhole) {
  uint8_t records[3][kRecordSize];
  std::vector<uint8_t> reply = sample_reply(records);
  TableSlots slots;
  ASSERT_TRUE(read_table_reply(reply, slots));
  for (int slot = 0; slot < kSlotCount; ++slot)
    EXPECT_EQ(slots.used[slot], slot == 0 || slot == 5 || slot == 127) << slot;
  EXPECT_EQ(std::memcmp(slots.records[0], records[0], kRecordSize), 0);
  EXPECT_EQ(std::memcmp(slots.records[5], records[1], kRecordSize), 0);
  EXPECT_EQ(std::memcmp(slots.records[127], records[2], kRecordSize), 0);
}

// Cut anywhere, one byte more, or its sum off by one: no table, and the
// copy the caller had is left as it was.
TEST(TableReply, NoWholeTableLeavesTheSlots) {
  uint8_t records[3][kRecordSize];
  const std::vector<uint8_t> whole = sample_reply(records);
  std::vector<std::vector<uint8_t>> bad;
  for (size_t n = 0; n < whole.size(); ++n)
    bad.emplace_back(whole.begin(), whole.begin() + long(n));
  bad.push_back(whole);
  bad.back().push_back(0);
  bad.push_back(whole);
  bad.back().back() = uint8_t(bad.back().back() + 1);
  for (const std::vector<uint8_t>& reply : bad) {
    TableSlots slots;
    slots.used[3] = true;
    EXPECT_FALSE(read_table_reply(reply, slots)) << reply.size();
    EXPECT_TRUE(slots.used[3]);
    EXPECT_FALSE(slots.used[0]);
  }
}

// Byte by byte: where the reply ends, whatever the records hold.
TEST(TableReply, FollowerFindsTheEnd) {
  uint8_t records[3][kRecordSize];
  const std::vector<uint8_t> reply = sample_reply(records);
  TableReplyFollower follower;
  for (size_t i = 1; i + 1 < reply.size(); ++i) {
    TableReplyFollower::Byte what = follower.take(reply[i]);
    ASSERT_NE(what, TableReplyFollower::kChecksum) << i;
    ASSERT_NE(what, TableReplyFollower::kPastEnd) << i;
  }
  EXPECT_FALSE(follower.whole());
  EXPECT_EQ(follower.used(), 3);
  EXPECT_EQ(follower.take(reply.back()), TableReplyFollower::kChecksum);
  EXPECT_TRUE(follower.whole());
  EXPECT_EQ(follower.take(0), TableReplyFollower::kPastEnd);
}

}  // namespace
}  // namespace wire
