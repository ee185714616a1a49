// The box's memory in a text file a person can read and edit: the base house
// code, the clock as it was when saved, and one line per used slot.
//
//   # comment
//   base J
//   clock Tue 07:45:30 saved 825925530
//   slot 5 08 7F 11 1E 10 40 F0 02
//   slot 6 04 7F 06 00 80 00 60 02 fires Wed seen
//
// "saved" is the host time in seconds since the epoch, so the clock can go
// on from where it was. A slot line holds the eight record bytes in hex; a
// today or tomorrow event adds the day it fires and whether that day began.
// Anything after '#' is a comment. A file that does not read this way is
// damaged: it is reported, never silently replaced.
#pragma once

#include <cstdint>
#include <string>

#include "sim/engine.h"

namespace cp290sim {

struct SavedState {
  Memory memory;
  bool has_clock = false;
  ClockTime clock;
  int64_t saved_at = 0;  // host seconds since the epoch
};

std::string format_state(const SavedState& state);
// false with error "line N: ..." when the text is damaged.
bool parse_state(const std::string& text, SavedState& state,
                 std::string& error);

// A state of 128 slot lines is some 20 kB; a larger file is no state.
constexpr long kMaxStateBytes = 1L << 20;

// false when the file exists and cannot be read, is not a regular file, is
// larger than kMaxStateBytes or is damaged (error says which, with the
// path); a missing file gives true with exists false and an empty memory.
bool load_state_file(const std::string& path, SavedState& state, bool& exists,
                     std::string& error);
// Writes path.tmp and renames it over path, so a crash leaves the old file.
bool save_state_file(const std::string& path, const SavedState& state,
                     std::string& error);

}  // namespace cp290sim
