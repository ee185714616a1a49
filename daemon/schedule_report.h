// What a run of KORVAND's update mode said, read from its output: its
// lines without the headings and progress marks, and the counts of its
// summary ("12 events: 9 unchanged, 3 sent, all verified.") when it wrote
// one. Its words are korvand(1)'s; nothing here runs it.
#pragma once

#include <string>
#include <vector>

namespace cp290d {

struct UpdateReport {
  std::vector<std::string> lines;  // valid UTF-8, none empty
  bool summary = false;            // the counts below were read
  std::string summary_line;
  int events = 0, unchanged = 0, sent = 0, sent_again = 0;
  int not_in_place = 0;  // 0: all verified
};

UpdateReport read_update_output(const std::string& output);

}  // namespace cp290d
