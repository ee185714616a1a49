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

}  // namespace

void reset_free_slots() { std::memset(free_slots, 0, sizeof free_slots); }

int scan_event_table() {
  send_request(kUploadEventTable);
  if (!wait_for_sync()) return -1;
  if (receive_byte() == -1) return -1;

  uint8_t sum = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (marks_wanted()) pc::write_cp437("\xFA");
    TimerEvent record{};
    int entry = read_slot_entry(record, sum);
    if (entry == -1) {
      // A reply that stops mid-table would otherwise cost one reply timeout
      // per missing byte (over an hour for the whole table): the rest of the
      // table counts as used and the scan fails at once.
      for (int rest = slot; rest < kSlotCount; ++rest) free_slots[rest] = 0;
      return -1;
    }
    free_slots[slot] = entry == 0 ? 1 : 0;
  }
  int checksum = receive_byte();
  if (checksum != sum) return -1;
  return count_free_slots() > 0 ? 0 : -1;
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
