// The suite's one rule for keywords, day names, macro names and command
// words: equal when the letters A..Z are folded to a..z; other bytes count
// as they are.
#pragma once

namespace x10 {

constexpr char fold_letter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool words_equal(const char* a, const char* b);

}  // namespace x10
