#include "wire/names.h"

#include <cstdio>

#include "wire/protocol.h"

namespace wire {

namespace {

constexpr const char* kShortDays[7] = {"Mon", "Tue", "Wed", "Thu",
                                       "Fri", "Sat", "Sun"};

}  // namespace

std::string unit_list(uint16_t mask) {
  if (mask == 0xFFFF) return "all";
  if (mask == 0) return "none";
  return unit_numbers(mask);
}

std::string unit_numbers(uint16_t mask) {
  std::string out;
  for (int unit = 1; unit <= 16; ++unit) {
    if (mask & unit_bit(unit)) {
      if (!out.empty()) out += ',';
      out += std::to_string(unit);
    }
  }
  return out;
}

std::string day_list(uint8_t days) {
  if ((days & kEveryDay) == kEveryDay) return "every day";
  if ((days & kEveryDay) == 0) return "none";
  return day_names(days);
}

std::string day_names(uint8_t days) {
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
  for (int i = 0; i < 7; ++i)
    if (day_bit == (1u << i)) return i;
  return -1;
}

const char* day_short_name(int index) {
  return index >= 0 && index < 7 ? kShortDays[index] : "???";
}

std::string function_name(int code) {
  switch (code) {
    case kOn: return "on";
    case kOff: return "off";
    case kFade: return "fade";
    case kDim: return "dim";
    case kUp: return "up";
    default: return "function " + std::to_string(code);
  }
}

const char* mode_word(uint8_t mode) {
  switch (mode) {
    case kNormal: return "normal";
    case kSecurity: return "security";
    case kToday: return "today";
    case kTomorrow: return "tomorrow";
    default: return nullptr;
  }
}

std::string mode_name(uint8_t mode) {
  if (const char* word = mode_word(mode)) return word;
  char text[16];
  std::snprintf(text, sizeof text, "mode 0x%02X", mode);
  return text;
}

}  // namespace wire
