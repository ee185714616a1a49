// BRESTOL's file writer on arbitrary values: the first four bytes are the
// clock's hours, minutes and day and the base house byte, every eight after
// them one record, however far from what a box sends.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "link/timer_event.h"
#include "uploader/event_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string text;
  brestol::EventFileWriter file(
      [&text](std::string_view piece) { text += piece; });
  std::tm now{};
  now.tm_year = 96;
  now.tm_mon = 2;
  now.tm_mday = 5;
  file.header_date(now);
  file.header_clock(data[0], data[1], data[2]);
  file.base_line(data[3]);
  for (size_t at = 4; at + x10::kTimerEventLength <= size;
       at += x10::kTimerEventLength)
    file.record(x10::decode_timer_event(data + at));
  file.text("\n");
  return text.empty();
}
