/*
 * Turns clock values and decoded timer events into the lines of the event file and passes them to
 * the sink piece by piece. Nothing is sorted or held back, so the order of calls is the order in
 * the file.
 */
#include "uploader/event_file.h"

#include "link/clock_text.h"
#include "link/date_text.h"

namespace brestol {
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
  // The first record needs its own flag: previous_house_ starts at 0, which is also the byte of
  // house M.
  if (first_record_ || event.house != previous_house_ || event.house == 0xFF) {
    char letter = house_character(event.house);
    line("");
    line(std::string("* Change to house ") + letter);
    line(std::string("House ") + letter);
    // Makes a separator follow the house lines, unless the event has no units at all.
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
