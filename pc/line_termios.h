// Pure functions from line settings to a termios structure, kept apart from
// the open device so that they test without one.
#pragma once

#include <termios.h>

#include <string>

#include "pc/host_line.h"

namespace pc {

// The standard speed nearest to baud (B600 for 600 and for a PCjr's 619).
speed_t speed_constant(unsigned baud);
// The speed in bits per second that a speed constant stands for; 0 unknown.
unsigned speed_value(speed_t speed);

// Raw mode: no line editing, echo, signals or translation; receiver on, modem
// control lines ignored for the open, no hardware or software flow control.
void make_raw(termios& tio);
// Speed (left as it is for baud 0, which would hang up), data bits, parity
// and stop bits. The break is not a termios setting.
void set_line_settings(termios& tio, const LineSettings& settings);

bool same_termios(const termios& a, const termios& b);
// Whether the device kept what make_raw and set_line_settings asked of it
// (speed, framing, raw mode); other bits a driver may set or clear.
bool settings_took(const termios& wanted, const termios& actual);
// "600 baud 8N1 raw" for messages; the speed termios gets, none for baud 0.
std::string describe(const LineSettings& settings);

}  // namespace pc
