#include "link/event_line.h"

#include "link/clock_text.h"
#include "link/cp290.h"

namespace x10 {
namespace {

constexpr int kUnitsWidth = 16;

std::string units_field(UnitMask units) {
  std::string field = "units(";
  if (units == 0xFFFF) {
    field += "ALLUNITS";
  } else {
    const char* comma = "";
    for (int unit = 1; unit <= 16; ++unit) {
      if (units & unit_bit(unit)) {
        field += comma;
        field += std::to_string(unit);
        comma = ",";
      }
    }
  }
  field += ')';
  if (field.size() < kUnitsWidth) field.append(kUnitsWidth - field.size(), ' ');
  return field;
}

std::string command_field(int function, int hour, int minute) {
  std::string time = std::string(format_time(hour, minute)) + ")";
  const std::string blanks(14, ' ');
  switch (function) {
    case kOn: return "on  (" + time + blanks;
    case kDim: return "dim (" + time + blanks;
    case kUp: return "up  (" + time + blanks;
    case kOff: return blanks + "off (" + time;
    case kFade: return blanks + "fade(" + time;
    default: return time;
  }
}

std::string level_field(int level) {
  std::string field = level > 0 ? "   level(" + std::to_string(level) + ")"
                                : std::string(11, ' ');
  if (level < 10) field += ' ';
  return field + "   ";
}

const char* mode_field(int mode) {
  switch (mode) {
    case kNormal: return "normal  ";
    case kSecurity: return "security";
    case kToday: return "today   ";
    case kTomorrow: return "tomorrow";
    default: return "        ";
  }
}

std::string days_field(uint8_t days) {
  if (days == kWeekdays) return "weekdays";
  if (days == kEveryDay) return "everyday";
  std::string field;
  for (int day = 0; day < 7; ++day) {
    if (days & (1 << day)) {
      if (!field.empty()) field += ',';
      field += day_name(1 << day, 3);
    }
  }
  return field;
}

}  // namespace

// The lookup of a record's house byte takes the whole byte: one with its
// low four bits set is not in the table.
char house_character(uint8_t house) {
  char letter = (house & 0x0F) == 0 ? house_letter(house) : 0;
  return letter != 0 ? letter : '?';
}

std::string event_line(const TimerEvent& event) {
  return units_field(event.units()) +
         command_field(event.function_code(), event.hour, event.minute) +
         level_field(event.level()) + mode_field(event.mode) + "   " +
         days_field(event.days);
}

}  // namespace x10
