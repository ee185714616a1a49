#include "link/help_box.h"

#include <string>

#include "pc/pc.h"

namespace x10 {
namespace {

constexpr std::size_t kContentWidth = 77;

void rule(char left, char fill, char right, bool newline) {
  std::string line;
  line.reserve(kContentWidth + 3);
  line += left;
  line.append(kContentWidth, fill);
  line += right;
  if (newline) line += '\n';
  pc::write_cp437(line);
}

}  // namespace

void box_top() { rule('\xD5', '\xCD', '\xB8', true); }
void box_double_rule() { rule('\xC6', '\xCD', '\xB5', true); }
void box_single_rule() { rule('\xC3', '\xC4', '\xB4', true); }
void box_bottom(bool newline) { rule('\xD4', '\xCD', '\xBE', newline); }

// Content longer than the box is written whole: the help texts are fixed and
// fit, and cutting one would hide a mistake rather than show it.
void box_line(std::string_view content) {
  std::string line;
  line.reserve(kContentWidth + 3);
  line += '\xB3';
  line += content;
  if (content.size() < kContentWidth)
    line.append(kContentWidth - content.size(), ' ');
  line += '\xB3';
  line += '\n';
  pc::write_cp437(line);
}

void box_line(int indent, std::string_view content) {
  std::string text(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
  text += content;
  box_line(text);
}

void help_box(std::string_view title, std::initializer_list<HelpLine> lines) {
  box_top();
  box_line(title);
  box_double_rule();
  for (const HelpLine& line : lines) box_line(line.indent, line.content);
  box_single_rule();
  box_line(
      3,
      "COM1 is the default COM port.  To use COM2, SET X10COM=2 or use '-c2'");
  box_bottom();
}

}  // namespace x10
