// The suite's one rule for keywords, day names, macro names and command
// words: equal when the letters A..Z are folded to a..z; other bytes count
// as they are.
#pragma once

namespace x10 {

constexpr char fold_letter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool words_equal(const char* a, const char* b);

// The command words on, off, fade, dim and up: their function code, else 0.
int function_word(const char* word);
// The box's mode words normal, security, today and tomorrow: their mode
// code, else -1.
int mode_word(const char* word);

}  // namespace x10
