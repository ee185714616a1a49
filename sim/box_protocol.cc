/*
 * Translates between the box's packed bytes and masks and the indexes and words people read.
 * Houses go through one sixteen-entry table, searched to decode and indexed to encode, so the two
 * directions agree. Unit and day masks become comma lists; function and mode codes become words,
 * or a number where there is no word. The functions keep no state and may be called in any order.
 */
#include "sim/box_protocol.h"

#include <cctype>
#include <cstdio>

namespace cp290sim {

namespace {

constexpr uint8_t kHouseBytes[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90,
                                     0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0,
                                     0x00, 0x80, 0x40, 0xC0};
constexpr const char* kShortDays[7] = {"Mon", "Tue", "Wed", "Thu",
                                       "Fri", "Sat", "Sun"};
constexpr const char* kLongDays[7] = {"monday",   "tuesday", "wednesday",
                                      "thursday", "friday",  "saturday",
                                      "sunday"};

std::string lower(const std::string& text) {
  std::string out = text;
  // tolower is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int house_index(uint8_t byte) {
  for (int i = 0; i < 16; ++i)
    if (kHouseBytes[i] == (byte & 0xF0)) return i;
  return 0;  // every high nibble is in the table
}

// The index wraps modulo 16, so 16 gives house A's byte again.
uint8_t house_byte(int index) { return kHouseBytes[index & 15]; }

char house_letter(uint8_t byte) { return char('A' + house_index(byte)); }

std::string unit_list(uint16_t mask) {
  if (mask == 0xFFFF) return "all";
  if (mask == 0) return "none";
  std::string out;
  for (int unit = 1; unit <= 16; ++unit) {
    // Unit 1 is the top bit: 0x1040 has bits 12 and 6 set and gives 4,10.
    if (mask & (1u << (16 - unit))) {
      if (!out.empty()) out += ',';
      out += std::to_string(unit);
    }
  }
  return out;
}

std::string day_list(uint8_t days) {
  // Bit 7 stands for no day and is masked off, so 0xFF also reads as every day.
  if ((days & 0x7F) == 0x7F) return "every day";
  if ((days & 0x7F) == 0) return "none";
  std::string out;
  for (int i = 0; i < 7; ++i) {
    if (days & (1u << i)) {
      if (!out.empty()) out += ',';
      out += kShortDays[i];
    }
  }
  return out;
}

int day_index(uint8_t day_bit) {
  // The whole byte is compared, so 0x03 and 0x80 both give -1.
  for (int i = 0; i < 7; ++i)
    if (day_bit == (1u << i)) return i;
  return -1;
}

const char* day_short_name(int index) {
  return index >= 0 && index < 7 ? kShortDays[index] : "???";
}

uint8_t parse_day(const std::string& name) {
  std::string n = lower(name);
  for (int i = 0; i < 7; ++i)
    if (n == lower(kShortDays[i]) || n == kLongDays[i]) return uint8_t(1u << i);
  return 0;
}

std::string function_name(int code) {
  switch (code) {
    case 2: return "on";
    case 3: return "off";
    case 4: return "fade";
    case 5: return "dim";
    case 6: return "up";
    default: return "function " + std::to_string(code);
  }
}

std::string mode_name(uint8_t mode) {
  switch (mode) {
    case kNormal: return "normal";
    case kSecurity: return "security";
    case kToday: return "today";
    case kTomorrow: return "tomorrow";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "mode 0x%02X", mode);
      return text;
    }
  }
}

uint8_t sum_bytes(const uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return uint8_t(sum);
}

}  // namespace cp290sim
