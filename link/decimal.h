// Reading a decimal integer the way the programs read their numbers: leading
// blanks and tabs skipped, an optional sign, then digits up to the first
// other character; no digits, or no text, read as 0. A number that does not
// fit the 16-bit int (-32768..32767) reads as its nearest end, so that it
// fails every range check instead of wrapping into a valid value.
#pragma once

#include <cstdint>

namespace x10 {

int16_t read_decimal(const char* text);

// True when text is nothing but the decimal digits of value ("7", "07"): a
// number that reads as written, for the warnings that say what was taken.
bool plain_decimal(const char* text, int value);

}  // namespace x10
