// The built-in constants dosdate, dosday, dostime, x10day and quendal, and
// the seeding of the random generator, done once before the event file runs.
#pragma once

#include "download/macro_table.h"

namespace korvand {

int define_builtin_constants(MacroTable& table);  // 0, or -1 (CP290 clock unreadable)

}  // namespace korvand
