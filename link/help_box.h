// Help screens: boxes of code page 437 line-drawing characters, 79 columns
// wide: a border character, 77 columns of content padded with blanks, a
// border character. Written through the code page 437 writer.
#pragma once

#include <initializer_list>
#include <string_view>

namespace x10 {

void box_top();                        // 0xD5, 77 x 0xCD, 0xB8
void box_double_rule();                // 0xC6, 77 x 0xCD, 0xB5
void box_single_rule();                // 0xC3, 77 x 0xC4, 0xB4
void box_bottom(bool newline = true);  // 0xD4, 77 x 0xCD, 0xBE
// 0xB3, content (code page 437 bytes) padded to 77 columns, 0xB3.
void box_line(std::string_view content);
// The same with the content after indent blanks.
void box_line(int indent, std::string_view content);

// One line of a help text: its content after indent blanks.
struct HelpLine {
  int indent;
  std::string_view content;
};

// The help screen of a program other than KORVAND: the top, the title, a
// double rule, the lines, a single rule, the line on choosing COM2, the
// bottom.
void help_box(std::string_view title, std::initializer_list<HelpLine> lines);

}  // namespace x10
