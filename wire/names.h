// The box's codes in words, as the simulator's log and state file and the
// daemon's log write them.
#pragma once

#include <cstdint>
#include <string>

namespace wire {

// "4,10", "all", or "none" for a unit mask.
std::string unit_list(uint16_t mask);
// "4,10": every unit of the mask, all sixteen too; "" for none.
std::string unit_numbers(uint16_t mask);
// "Mon,Tue", "every day", or "none" for a day mask.
std::string day_list(uint8_t days);
// "Mon,Tue": every day of the mask, all seven too; "" for none.
std::string day_names(uint8_t days);
// Index 0 (Monday) .. 6 of a single day bit, -1 when not exactly one bit.
int day_index(uint8_t day_bit);
const char* day_short_name(int index);  // "Mon".."Sun", "???" out of range
// "on", "off", ... or "function 7" for codes the suite does not send.
std::string function_name(int code);
std::string mode_name(uint8_t mode);  // "normal", ..., "mode 0x13"
// "normal", "security", "today", "tomorrow"; null for a mode the box does
// not fire, which each reader writes in its own way.
const char* mode_word(uint8_t mode);

}  // namespace wire
