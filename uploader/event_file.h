// The uploaded event file: the CP290's event table written back as an event
// file that KORVAND downloads again, laid out for people in fixed columns and
// grouped by house and unit set. A DOS text file: every line ends with CR LF.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "link/event_line.h"
#include "link/timer_event.h"

namespace brestol {

constexpr const char* kVersion = "3.00";

// Where text goes, piece by piece: the file, a string, the screen.
using TextSink = std::function<void(std::string_view)>;

using x10::event_line;
using x10::house_character;

// Writes the file in order: header, base line, the used slots, trailer.
// Keeps the previous house and unit set that decide the house lines and
// separators.
class EventFileWriter {
 public:
  explicit EventFileWriter(TextSink sink) : sink_(std::move(sink)) {}

  void header_date(const std::tm& now);                // header lines 1 and 2
  void header_clock(int hours, int minutes, int day);  // header lines 3 to 6
  void base_line(uint8_t base_house);
  // The house lines, separator and event line of the next used slot.
  void record(const x10::TimerEvent& event);
  // Text as a DOS text file takes it: each "\n" written as CR LF.
  void text(std::string_view text);

 private:
  void line(std::string_view text);

  TextSink sink_;
  bool first_record_ = true;
  uint8_t previous_house_ = 0;
  x10::UnitMask previous_units_ = 0;
};

}  // namespace brestol
