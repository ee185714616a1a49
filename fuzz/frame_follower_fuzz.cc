// VIRSAK's frame follower on arbitrary received bytes, with the report
// line's pieces made wherever the monitor would make them.
#include <cstdint>
#include <ctime>

#include "monitor/virsak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  virsak::FrameState state;
  std::tm local{};
  local.tm_year = 96;
  local.tm_mday = 5;
  size_t made = 0;
  for (size_t i = 0; i < size; ++i) {
    bool complete = virsak::follow(state, data[i]);
    if (state.frame_position == 2)
      made += virsak::report_head(local, state.house_letter).size();
    if (complete) {
      made += virsak::report_units(state.units, state.function_code).size();
      made += virsak::report_close().size();
    }
  }
  return made == size_t(-1);
}
