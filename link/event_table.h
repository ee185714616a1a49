// The CP290's whole event table as one reply reads it (request 5): the
// status byte, 128 slot entries (a free slot the single byte 0xFF, a used
// slot its eight-byte record) and the end checksum over the used records.
// One reader for every program that uploads the table.
#pragma once

#include <functional>

#include "link/cp290.h"

namespace x10 {

struct EventTable {
  TimerEvent events[kSlotCount] = {};  // meaningful where used
  bool used[kSlotCount] = {};
  int status = -1;    // status byte, -1 when it did not come
  int checksum = -1;  // end checksum as received, -1 when it did not come
  uint8_t sum = 0;    // of the used records read
};

// The next byte of a reply: 0..255, or -1 when none came.
using ReadByte = std::function<int()>;

// whole: every entry and a matching end checksum; no_status: the status
// byte did not come; status_refused: accept_status said false; cut: a byte
// of an entry did not come; bad_checksum: the end checksum differs or did
// not come.
enum class TableRead { whole, no_status, status_refused, cut, bad_checksum };

struct TableHooks {
  // Asked with the status byte; false ends the reading there.
  std::function<bool(int status)> accept_status;
  // After each slot entry: 0 free, 1 used (its record in the table), -1 the
  // reply stopped in it (the last call).
  std::function<void(int slot, int entry)> on_entry;
};

// Reads the reply after its sync. A reply that stops would cost a reply
// timeout for each byte still missing, over an hour for the whole table:
// the first byte that does not come ends the reading (cut).
TableRead read_table_reply(const ReadByte& read, EventTable& table,
                           const TableHooks& hooks = {});

// Request 5 on the link, each entry told to download_trace (table_slot).
// 0 when the table was read whole: sync, status (any value), every entry,
// a matching checksum and nothing after it; else -1, the table holding
// what was read.
int upload_event_table(EventTable& table);

}  // namespace x10
