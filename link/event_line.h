// A timer event record written as one line of the event-file language, in
// the fixed columns of the uploaded event file: units, command and time,
// level, mode, days. KORVAND and the uploader read it back as one event.
#pragma once

#include <cstdint>
#include <string>

#include "link/timer_event.h"

namespace x10 {

// The letter of a house byte: 'A'..'P' for a byte of the house-code table,
// '?' for any other, so that the line stays readable and KORVAND reports it.
char house_character(uint8_t house);

// One record's event line, without its line end.
std::string event_line(const TimerEvent& event);

}  // namespace x10
