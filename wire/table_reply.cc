#include "wire/table_reply.h"

namespace wire {

TableReplyFollower::Byte TableReplyFollower::take(uint8_t byte) {
  if (done_) return kPastEnd;
  if (slot_ == kSlotCount) {
    done_ = true;
    return kChecksum;
  }
  Byte what = kRecordByte;
  if (record_left_ > 0) {
    --record_left_;
  } else if (byte == kFree) {
    what = kFreeSlot;
  } else {
    ++used_;
    record_slot_ = slot_;
    record_left_ = kRecordSize - 1;
  }
  if (what == kRecordByte) sum_ = uint8_t(sum_ + byte);
  if (record_left_ == 0) ++slot_;
  return what;
}

bool read_table_reply(const std::vector<uint8_t>& reply, TableSlots& slots) {
  TableSlots read;
  TableReplyFollower follower;
  for (size_t i = 1; i < reply.size(); ++i) {
    switch (follower.take(reply[i])) {
      case TableReplyFollower::kFreeSlot: break;
      case TableReplyFollower::kRecordByte:
        read.used[follower.record_slot()] = true;
        read.records[follower.record_slot()][follower.record_at()] = reply[i];
        break;
      case TableReplyFollower::kChecksum:
        if (i + 1 != reply.size() || reply[i] != follower.sum()) return false;
        slots = read;
        return true;
      case TableReplyFollower::kPastEnd: return false;
    }
  }
  return false;
}

}  // namespace wire
