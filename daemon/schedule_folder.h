// The folder of event files the schedule select offers: each regular file
// NAME.evt in it is the option NAME. What these files say, the box does, so
// a folder or file that anyone but root and the daemon's own user can
// change is refused, as are the folders above it that could swap it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace cp290d {

struct ScheduleOptions {
  bool readable = false;  // false: error says why there are none
  std::string error;
  std::vector<std::string> names;  // sorted
  // Files that are no option, each with why ("x.evt: a symbolic link").
  std::vector<std::string> skipped;
};

// "" when no one but root and the daemon's user can change the file or
// folder st describes (a folder's sticky bit counts when sticky_ok: others
// may add to it but not replace what is ours); else why not, for the log.
std::string others_can_change(const struct stat& st, bool sticky_ok);

class ScheduleFolder {
 public:
  explicit ScheduleFolder(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

  ScheduleOptions read() const;
  // "" when option's file may be applied now; else why not. Asked just
  // before it is applied: the file is not read here, nor kept.
  std::string refusal(const std::string& option) const;
  static std::string file_name(const std::string& option) {
    return option + ".evt";
  }

 private:
  // "" when the folder and those above it are safe; else why not.
  std::string folder_refusal() const;

  std::string folder_;
};

}  // namespace cp290d
