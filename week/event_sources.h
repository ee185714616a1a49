// Where a week's timer events come from: an event file run through
// KORVAND's own engine in test-run mode, on a PC of its own whose clock
// stands at the date asked for (sun times, random times, macros, includes
// and conditions as a download that day gives them, the box's clock taken
// to be the PC's); or the box's event table read through the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "week/week_chart.h"

namespace week {

// The bytes of the file at path; false when it does not read whole (not
// there, not readable, a folder).
bool read_file(const std::string& path, std::string& bytes);

// The events a download of the file would send, each with its slot and
// the line of the file (an include statement's line for the events of the
// included file). start: the PC's local time for the run, seconds since
// the epoch. messages: what KORVAND wrote (line errors, print). 0; 4 when
// it reported line errors; 2 when the file did not read.
int events_from_file(const std::string& path, int64_t start,
                     std::vector<SlotEvent>& events, std::string& messages);

// The used slots of the box on COM port (0 as the programs choose it), on
// the current machine. 0, or 3 when the table did not come whole.
int events_from_box(int port, std::vector<SlotEvent>& events);

}  // namespace week
