// Help screens as the programs must write them, built by hand for tests:
// code page 437 bytes, each line a border, 77 columns and a border.
#pragma once

#include <string>

namespace x10test {

// 0xB3, content padded with blanks to 77 columns, 0xB3, newline.
inline std::string box_text_line(std::string content) {
  content.resize(77, ' ');
  return "\xB3" + content + "\xB3\n";
}

// left, 77 times fill, right, newline: the top (D5 CD B8), a double rule
// (C6 CD B5), a single rule (C3 C4 B4), the bottom (D4 CD BE).
inline std::string box_text_rule(char left, char fill, char right) {
  return std::string(1, left) + std::string(77, fill) + std::string(1, right) +
         "\n";
}

}  // namespace x10test
