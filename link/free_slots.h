// The table of free CP290 event slots: filled from an upload of the event
// table, then handed out lowest first. Used by KORVAND's append mode and by
// the command-line event sender; it depends on the device link only.
#pragma once

#include <cstdint>

#include "link/cp290.h"

namespace x10 {

// 1 for a free slot. Only scan_event_table sets flags to 1.
extern uint8_t free_slots[kSlotCount];

// Every flag back to 0 (program start).
void reset_free_slots();

// Uploads the event table (request 5) and records which slots are free.
// Each entry is told to download_trace. 0 when the table was read whole
// with a matching checksum and at least one slot is free; else -1, and no
// slot is marked free. timer_event_follows: the caller sends a timer event
// at once after a good scan (request_follows).
int scan_event_table(bool timer_event_follows = false);

// The lowest free slot, now marked used; 128 when none is free.
int take_free_slot();
// The slot take_free_slot would give, left free.
int next_free_slot();

int count_free_slots();  // 0..128

}  // namespace x10
