// The box's codes in words, as the simulator's log and state file and the
// daemon's log write them.
#pragma once

#include <cstdint>
#include <string>

namespace wire {

// "4,10", "all", or "none" for a unit mask.
std::string unit_list(uint16_t mask);
// "Mon,Tue", "every day", or "none" for a day mask.
std::string day_list(uint8_t days);
// Index 0 (Monday) .. 6 of a single day bit, -1 when not exactly one bit.
int day_index(uint8_t day_bit);
const char* day_short_name(int index);  // "Mon".."Sun", "???" out of range
// "on", "off", ... or "function 7" for codes the suite does not send.
std::string function_name(int code);
std::string mode_name(uint8_t mode);  // "normal", ..., "mode 0x13"

}  // namespace wire
