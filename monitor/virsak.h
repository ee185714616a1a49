// VIRSAK: listens on the serial link and shows, one line each, the reports
// the CP290 sends when it executes a timer event or a command. It sends
// nothing to the box and runs until a key is pressed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "link/timer_event.h"

namespace virsak {

constexpr const char* kVersion = "1.00";

// Where the monitor stands in the current report frame. A report is the sync
// and six bytes; the follower only counts, so a damaged frame is shown by
// the positions its bytes land on.
struct FrameState {
  uint16_t frame_position = 0;  // of the last byte within the report
  int16_t function_code = 0;    // low four bits of the house and function byte
  int16_t low_unit_byte = 0;    // units 9-16, the report's first unit byte
  char house_letter = 0;        // of the house and function byte, 0 if none
  x10::UnitMask units = 0;      // once the second unit byte came
};

// Follows one received byte. After it, frame_position 2 means the house and
// its function code have just come; true means the byte completed the unit
// mask, so the report line can be finished. Pure, for any bytes at all.
bool follow(FrameState& state, uint8_t byte);

// The report line's pieces as code page 437 bytes: the date, the right
// triangle and the house, at position 2; the units and function word, at
// position 4; the closing blanks, the left triangle and the line end.
std::string report_head(const std::tm& local, char house_letter);
std::string report_units(x10::UnitMask units, int function_code);
std::string report_close();

// args without the program name. Exit code: 0 after a key press, a SIGTERM or
// SIGHUP, or the help screen; 1 for a command-line error or an invalid
// X10COM; 3 once the port's device has gone away (said on standard error)
// and all it had sent was shown. A Control-Break quit ends it through
// pc::dos_exit.
int virsak_run(const std::vector<std::string>& args);

}  // namespace virsak
