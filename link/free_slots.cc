#include "link/free_slots.h"

#include <cstring>

#include "link/link.h"
#include "pc/pc.h"

namespace x10 {

uint8_t free_slots[kSlotCount];

namespace {

bool marks_wanted() {
  const DownloadTrace& trace = download_trace;
  return trace.debug_state && trace.quiet_mode && *trace.debug_state == 0 &&
         *trace.quiet_mode == 0;
}

// The table as read, slot by slot; -1 when the reply is not one whole
// table: no sync or status, a byte that did not come, a checksum that
// does not match, or more bytes after the checksum than a table has.
int read_event_table() {
  send_request(kUploadEventTable);
  if (!wait_for_sync()) return -1;
  if (receive_byte() == -1) return -1;

  uint8_t sum = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (marks_wanted()) pc::write_cp437("\xFA");
    TimerEvent record{};
    int entry = read_slot_entry(record, sum);
    // A reply that stops mid-table would otherwise cost one reply timeout
    // per missing byte (over an hour for the whole table): it fails at once.
    if (entry == -1) return -1;
    free_slots[slot] = entry == 0 ? 1 : 0;
  }
  if (receive_byte() != sum) return -1;
  // A report frame in the reply's wait shifts every slot after it; what is
  // left over shows that the table was not read as sent.
  if (!reply_has_ended()) return -1;
  return 0;
}

}  // namespace

void reset_free_slots() { std::memset(free_slots, 0, sizeof free_slots); }

int scan_event_table() {
  if (read_event_table() == 0 && count_free_slots() > 0) return 0;
  // A table not read whole cannot say which slots are free: writing into a
  // slot it showed free could overwrite an event the box holds.
  reset_free_slots();
  return -1;
}

int take_free_slot() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (free_slots[slot]) {
      free_slots[slot] = 0;
      return slot;
    }
  }
  return kSlotCount;
}

int count_free_slots() {
  int count = 0;
  for (uint8_t flag : free_slots) count += flag;
  return count;
}

}  // namespace x10
