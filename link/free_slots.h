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
// at once after a good scan (request_follows). may_run_on, when that is not
// known: the look behind the table goes on while the caller does
// (look_may_run_on), and a frame it finds leaves no slot free.
int scan_event_table(bool timer_event_follows = false, bool may_run_on = false);

// The lowest free slot, now marked used; 128 when none is free. This and the
// two below judge a look left running first.
int take_free_slot();
// The slot take_free_slot would give, left free.
int next_free_slot();
// The same while a look runs on, as the table was read.
int peek_free_slot();

int count_free_slots();  // 0..128

}  // namespace x10
