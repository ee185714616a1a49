#include "link/free_slots.h"

#include <cstring>

#include "link/event_table.h"

namespace x10 {

uint8_t free_slots[kSlotCount];

void reset_free_slots() { std::memset(free_slots, 0, sizeof free_slots); }

int scan_event_table(bool timer_event_follows) {
  EventTable table;
  // A table not read whole cannot say which slots are free: writing into a
  // slot it showed free could overwrite an event the box holds.
  reset_free_slots();
  if (timer_event_follows) {
    request_follows([&table] {
      for (bool used : table.used)
        if (!used) return true;
      return false;
    });
  }
  if (upload_event_table(table) < 0) return -1;
  for (int slot = 0; slot < kSlotCount; ++slot)
    free_slots[slot] = table.used[slot] ? 0 : 1;
  if (count_free_slots() > 0) return 0;
  return -1;
}

int next_free_slot() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (free_slots[slot]) return slot;
  }
  return kSlotCount;
}

int take_free_slot() {
  int slot = next_free_slot();
  if (slot < kSlotCount) free_slots[slot] = 0;
  return slot;
}

int count_free_slots() {
  int count = 0;
  for (uint8_t flag : free_slots) count += flag;
  return count;
}

}  // namespace x10
