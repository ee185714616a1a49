// Reading a decimal integer the way the programs read their numbers: leading
// blanks and tabs skipped, an optional sign, then digits up to the first
// other character; no digits, or no text, read as 0. The value wraps as a
// 16-bit int does.
#pragma once

#include <cstdint>

namespace x10 {

int16_t read_decimal(const char* text);

}  // namespace x10
