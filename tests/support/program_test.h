// Command-line tests of PASKET, QUENDAL, TELMIRAS, BRESTOL and VIRSAK: their
// help screens as they must look, framed by hand from their lines, and the
// messages each of them gives for a -c without a good value.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/box_text.h"

namespace x10test {

// A line of a help screen: content after indent blanks.
struct HelpTextLine {
  int indent;
  std::string content;
};

// The top, the title, a double rule, the lines, a single rule, the line on
// choosing COM2, the bottom.
inline std::string help_screen_text(const std::string& title,
                                    std::initializer_list<HelpTextLine> lines) {
  std::string text = box_text_rule('\xD5', '\xCD', '\xB8') +
                     box_text_line(title) +
                     box_text_rule('\xC6', '\xCD', '\xB5');
  for (const HelpTextLine& line : lines)
    text += box_text_line(
        std::string(static_cast<std::size_t>(line.indent), ' ') + line.content);
  return text + box_text_rule('\xC3', '\xC4', '\xB4') +
         box_text_line(
             "   COM1 is the default COM port.  To use COM2, SET X10COM=2 or use '-c2'") +
         box_text_rule('\xD4', '\xCD', '\xBE');
}

inline std::string no_port_text(const std::string& program) {
  return "No COM port entered.  Enter " + program + " ? for help.\n";
}
inline const std::string kBadPortText =
    "Invalid COM port.  Only 1 and 2 are currently supported.\n";
inline const std::string kBadX10ComText =
    "Invalid COM port.  Only 1 and 2 are allowed.\n";

// A command line and what the program must give for it.
struct CommandLineCase {
  std::vector<std::string> args;
  int code;
  std::string output;
};

// The arguments each in quotes, for a trace: "'-c' '' 'A1' ".
inline std::string quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "'" + arg + "' ";
  return text;
}

}  // namespace x10test
