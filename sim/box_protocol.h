// The CP290's wire vocabulary as the box sees it: house-code bytes, unit and
// day masks, function codes, mode bytes, and the readable names the log and
// the state file use for them. No I/O, no clock.
#pragma once

#include <cstdint>
#include <string>

namespace cp290sim {

constexpr int kSlotCount = 128;
constexpr int kRecordSize = 8;
constexpr uint8_t kFree = 0xFF;  // first byte of a free slot
constexpr int kSyncLength = 6;

enum Mode : uint8_t { kTomorrow = 2, kToday = 4, kNormal = 8, kSecurity = 9 };

// House letter index 0..15 of a house byte (its low four bits ignored).
int house_index(uint8_t byte);
uint8_t house_byte(int index);
char house_letter(uint8_t byte);

// "4,10", "all", or "none" for a unit mask (unit n is bit 16 - n).
std::string unit_list(uint16_t mask);
// "Mon,Tue", "every day", or "none" for a day mask.
std::string day_list(uint8_t days);
// Index 0 (Monday) .. 6 of a single day bit, -1 when not exactly one bit.
int day_index(uint8_t day_bit);
const char* day_short_name(int index);  // "Mon".."Sun", "???" out of range
// Day bit for a short or long day name (any case), 0 if none.
uint8_t parse_day(const std::string& name);
// "on", "off", ... or "function 7" for codes the suite does not send.
std::string function_name(int code);
std::string mode_name(uint8_t mode);  // "normal", ..., "mode 0x13"

uint8_t sum_bytes(const uint8_t* bytes, int count);  // modulo 256

}  // namespace cp290sim
