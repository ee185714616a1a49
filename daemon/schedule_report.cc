#include "daemon/schedule_report.h"

#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/utf8.h"

namespace cp290d {

namespace {

// The headings its progress marks follow, each on a line of its own.
constexpr const char* kHeadings[] = {"Processing timer events",
                                     "Reading event table", "Sending",
                                     "Verifying", "Sending again"};
// Its progress marks in UTF-8 (its output is, in the locale it is given).
constexpr const char* kMarks[] = {"\xC2\xB7", "\xE2\x89\x88"};

// Bytes that are no UTF-8 (a Latin-1 event file's line, echoed) as '?'.
std::string valid_text(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t length = base::utf8_length(text, at);
    if (length == 0) {
      out += '?';
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

// Without the progress marks and blanks at its end.
std::string without_marks(std::string line) {
  for (bool cut = true; cut;) {
    cut = false;
    while (!line.empty() &&
           (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
      line.pop_back();
      cut = true;
    }
    for (const char* mark : kMarks) {
      std::string m = mark;
      if (line.size() >= m.size() &&
          line.compare(line.size() - m.size(), m.size(), m) == 0) {
        line.resize(line.size() - m.size());
        cut = true;
      }
    }
  }
  return line;
}

}  // namespace

UpdateReport read_update_output(const std::string& output) {
  UpdateReport report;
  static const std::regex summary(
      R"(^(\d+) events: (\d+) unchanged, (\d+) sent(?:, (\d+) sent again)?, )"
      R"((?:all verified|(\d+) not in place)\.$)");
  std::istringstream in(output);
  for (std::string raw; std::getline(in, raw);) {
    std::string line = valid_text(without_marks(raw));
    bool heading = false;
    for (const char* h : kHeadings) heading = heading || line == h;
    if (line.empty() || heading) continue;
    report.lines.push_back(line);
    std::smatch m;
    if (!std::regex_match(line, m, summary)) continue;
    report.summary = true;
    report.summary_line = line;
    auto number = [&](int i) {
      return m[i].matched ? int(std::strtol(m.str(i).c_str(), nullptr, 10)) : 0;
    };
    report.events = number(1);
    report.unchanged = number(2);
    report.sent = number(3);
    report.sent_again = number(4);
    report.not_in_place = number(5);
  }
  return report;
}

}  // namespace cp290d
