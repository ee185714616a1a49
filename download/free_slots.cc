#include "download/free_slots.h"

#include <cstring>

#include "link/link.h"
#include "pc/pc.h"

namespace korvand {

uint8_t free_slots[x10::kSlotCount];

namespace {

constexpr int kRecordLength = 8;

bool marks_wanted() {
  const x10::DownloadTrace& trace = x10::download_trace;
  return trace.debug_state && trace.quiet_mode && *trace.debug_state == 0 &&
         *trace.quiet_mode == 0;
}

}  // namespace

void reset_free_slots() { std::memset(free_slots, 0, sizeof free_slots); }

int scan_event_table() {
  x10::send_request(x10::kUploadEventTable);
  if (!x10::wait_for_sync()) return -1;
  if (x10::receive_byte() == -1) return -1;

  uint8_t sum = 0;
  for (int slot = 0; slot < x10::kSlotCount; ++slot) {
    if (marks_wanted()) pc::write_cp437("\xFA");
    int byte = x10::receive_byte();
    if (byte == x10::kFreeSlot) {
      free_slots[slot] = 1;
      continue;
    }
    free_slots[slot] = 0;
    // A reply that stops mid-table would otherwise cost one reply timeout per
    // missing byte (over an hour for the whole table): the rest of the table
    // counts as used and the scan fails at once.
    bool cut = byte == -1;
    sum = static_cast<uint8_t>(sum + (byte & 0xFF));
    for (int i = 1; i < kRecordLength && !cut; ++i) {
      byte = x10::receive_byte();
      cut = byte == -1;
      sum = static_cast<uint8_t>(sum + (byte & 0xFF));
    }
    if (cut) {
      for (int rest = slot + 1; rest < x10::kSlotCount; ++rest) free_slots[rest] = 0;
      return -1;
    }
  }
  int checksum = x10::receive_byte();
  if (checksum != sum) return -1;
  return count_free_slots() > 0 ? 0 : -1;
}

int take_free_slot() {
  for (int slot = 0; slot < x10::kSlotCount; ++slot) {
    if (free_slots[slot]) {
      free_slots[slot] = 0;
      return slot;
    }
  }
  return x10::kSlotCount;
}

int count_free_slots() {
  int count = 0;
  for (uint8_t flag : free_slots) count += flag;
  return count;
}

}  // namespace korvand
