// The reply to request 5, the box's event table: the status byte, then each
// of the kSlotCount slots in turn, kFree alone for a free one or its
// record (kRecordSize bytes, the first never kFree), then the sum of the
// records' bytes. Read here once, byte by byte for a reader that must know
// where the reply ends, and whole for a copy of the table.
#pragma once

#include <cstdint>
#include <vector>

#include "wire/protocol.h"

namespace wire {

// Follows the reply a byte at a time, after its status byte.
class TableReplyFollower {
 public:
  enum Byte { kFreeSlot, kRecordByte, kChecksum, kPastEnd };
  // What the next byte is in the table.
  Byte take(uint8_t byte);
  // Where the last record byte stands: its slot, and 0..kRecordSize-1 in
  // the record.
  int record_slot() const { return record_slot_; }
  int record_at() const { return kRecordSize - 1 - record_left_; }
  int used() const { return used_; }    // slots whose record has begun
  bool whole() const { return done_; }  // the checksum taken
  uint8_t sum() const { return sum_; }  // of the record bytes so far

 private:
  int slot_ = 0;  // the next to begin
  int record_slot_ = -1;
  int record_left_ = 0;
  int used_ = 0;
  uint8_t sum_ = 0;
  bool done_ = false;
};

struct TableSlots {
  bool used[kSlotCount] = {};
  uint8_t records[kSlotCount][kRecordSize] = {};
};

// The slots of a reply (its status byte first). False, slots unchanged,
// when it is no whole table: cut short, longer, or its sum wrong.
bool read_table_reply(const std::vector<uint8_t>& reply, TableSlots& slots);

}  // namespace wire
