#include "uploader/event_file.h"

#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/date_text.h"

namespace brestol {
namespace {

constexpr int kUnitsWidth = 16;

std::string units_field(x10::UnitMask units) {
  std::string field = "units(";
  if (units == 0xFFFF) {
    field += "ALLUNITS";
  } else {
    const char* comma = "";
    for (int unit = 1; unit <= 16; ++unit) {
      if (units & x10::unit_bit(unit)) {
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
  std::string time = std::string(x10::format_time(hour, minute)) + ")";
  const std::string blanks(14, ' ');
  switch (function) {
    case x10::kOn: return "on  (" + time + blanks;
    case x10::kDim: return "dim (" + time + blanks;
    case x10::kUp: return "up  (" + time + blanks;
    case x10::kOff: return blanks + "off (" + time;
    case x10::kFade: return blanks + "fade(" + time;
    default: return time;
  }
}

std::string level_field(int level) {
  std::string field = level > 0 ? "   level(" + std::to_string(level) + ")" : std::string(11, ' ');
  if (level < 10) field += ' ';
  return field + "   ";
}

const char* mode_field(int mode) {
  switch (mode) {
    case x10::kNormal: return "normal  ";
    case x10::kSecurity: return "security";
    case x10::kToday: return "today   ";
    case x10::kTomorrow: return "tomorrow";
    default: return "        ";
  }
}

std::string days_field(uint8_t days) {
  if (days == x10::kWeekdays) return "weekdays";
  if (days == x10::kEveryDay) return "everyday";
  std::string field;
  for (int day = 0; day < 7; ++day) {
    if (days & (1 << day)) {
      if (!field.empty()) field += ',';
      field += x10::day_name(1 << day, 3);
    }
  }
  return field;
}

}  // namespace

// The lookup of a record's house byte takes the whole byte: one with its
// low four bits set is not in the table.
char house_character(uint8_t house) {
  char letter = (house & 0x0F) == 0 ? x10::house_letter(house) : 0;
  return letter != 0 ? letter : '?';
}

std::string event_line(const x10::TimerEvent& event) {
  return units_field(event.units()) + command_field(event.function_code(), event.hour, event.minute) +
         level_field(event.level()) + mode_field(event.mode) + "   " + days_field(event.days);
}

void EventFileWriter::header_date(const std::tm& now) {
  line(std::string(78, '*'));
  line("*  X10 Powerhouse event status for " + x10::date_text(now));
}

void EventFileWriter::header_clock(int hours, int minutes, int day) {
  line(std::string("*      CP290 time is ") + x10::format_time(hours, minutes));
  line(std::string("*      CP290 day is ") + x10::day_name(day, 0));
  line(std::string("*  This event file, created by BRESTOL v") + kVersion +
       ", may be downloaded with KORVAND.");
  line(std::string(78, '*'));
}

void EventFileWriter::base_line(uint8_t base_house) {
  line(std::string("Base ") + house_character(base_house));
}

void EventFileWriter::record(const x10::TimerEvent& event) {
  if (first_record_ || event.house != previous_house_ || event.house == 0xFF) {
    char letter = house_character(event.house);
    line("");
    line(std::string("* Change to house ") + letter);
    line(std::string("House ") + letter);
    previous_units_ = 0;
  }
  if (event.units() != previous_units_) line(std::string(79, '*'));
  line(event_line(event));
  first_record_ = false;
  previous_house_ = event.house;
  previous_units_ = event.units();
}

void EventFileWriter::text(std::string_view text) {
  std::string dos;
  dos.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  sink_(dos);
}

void EventFileWriter::line(std::string_view text) {
  std::string dos(text);
  dos += "\r\n";
  sink_(dos);
}

}  // namespace brestol
