#include "link/free_slots.h"

#include <cstring>

#include "link/cp290.h"
#include "link/event_table.h"

namespace x10 {

uint8_t free_slots[kSlotCount];

void reset_free_slots() { std::memset(free_slots, 0, sizeof free_slots); }

int scan_event_table(bool timer_event_follows, bool may_run_on) {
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
  } else if (may_run_on) {
    // A frame found behind the table once the program has gone on shows
    // that it was not read as sent: no slot is free after all.
    look_may_run_on([](int) { reset_free_slots(); });
  }
  if (upload_event_table(table) < 0) return -1;
  int free = 0;  // counted here: count_free_slots would end the look
  for (int slot = 0; slot < kSlotCount; ++slot) {
    free_slots[slot] = table.used[slot] ? 0 : 1;
    free += free_slots[slot];
  }
  return free > 0 ? 0 : -1;
}

int peek_free_slot() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (free_slots[slot]) return slot;
  }
  return kSlotCount;
}

int next_free_slot() {
  settle_look();
  return peek_free_slot();
}

int take_free_slot() {
  settle_look();
  int slot = next_free_slot();
  if (slot < kSlotCount) free_slots[slot] = 0;
  return slot;
}

int count_free_slots() {
  settle_look();
  int count = 0;
  for (uint8_t flag : free_slots) count += flag;
  return count;
}

}  // namespace x10
