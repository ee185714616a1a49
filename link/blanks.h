// The two sets of separator characters of the suite's texts.
#pragma once

namespace x10 {

// Blanks: what separates words for symbol processing and what a decimal
// number may be preceded by.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// White space: what separates the interpreter's tokens. A vertical tab, form
// feed or lone carriage return left inside a word by symbol processing splits
// it here.
inline bool is_white_space(char c) {
  return is_blank(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace x10
