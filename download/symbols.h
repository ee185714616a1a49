// Symbol processing of one event-file line before the interpreter sees it:
// separators and comments, the debug echo, print statements, macro
// substitution, random, sign spacing and time arithmetic.
#pragma once

#include <cstddef>

#include "download/macro_table.h"

namespace korvand {

constexpr std::size_t kLineSize = 256;

// line and raw: buffers of kLineSize bytes. active: 1 in an executed branch.
void process_symbols(char* line, char* raw, const MacroTable& table,
                     int active);

}  // namespace korvand
