// KORVAND's update mode (-u): the file's timer events are held while it is
// interpreted, then only what differs from the box is sent: the base house
// code, each slot whose record differs, and the stale slots past the file's
// last event, disabled by clearing their days (an event with no days never
// fires). The table is then read back; a slot still differing is sent once
// more, and what differs after that is named.
#pragma once

#include "link/timer_event.h"

namespace korvand {

// Forgets the held events (program start).
void reset_update();

// Holds the record of timer event number slot (0..127) in place of sending it.
void hold_timer_event(int slot, const x10::TimerEvent& event);

// After the file: brings the box to the held events and checks it. box_base:
// the base house code byte read with the clock before the file. Writes its
// headings, marks, summary and messages. 0 when the box holds the file's
// events, 3 after any failure on the line or a slot that could not be put
// in place.
int update_box(int box_base);

// In a test run: what the update would compare, without a box.
void describe_update();

}  // namespace korvand
