// The built-in constants dosdate, dosday, dostime, x10day and quendal, and
// the seeding of the random generator, done once before the event file runs.
#pragma once

#include <ctime>

#include "download/macro_table.h"

namespace korvand {

// 0, or -1 (CP290 clock unreadable). base_house, when given, gets the base
// house code byte of the same reading.
int define_builtin_constants(MacroTable& table, int* base_house = nullptr);

// The same in its two steps: dosdate, dosday and dostime from one reading
// of the PC clock (returned, for the seed), then x10day and quendal from the
// box's clock and the seed from both.
std::tm define_pc_constants(MacroTable& table);
int define_box_constants(MacroTable& table, const std::tm& pc_now,
                         int* base_house = nullptr);

}  // namespace korvand
