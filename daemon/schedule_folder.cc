#include "daemon/schedule_folder.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "base/utf8.h"
#include "daemon/accounts.h"

namespace cp290d {

namespace {

constexpr const char kSuffix[] = ".evt";
constexpr size_t kSuffixSize = sizeof kSuffix - 1;

// Why name is no option: "" when it is one.
std::string name_refusal(const std::string& name) {
  if (name.empty() || name[0] == '.') return "a hidden file";
  if (!base::valid_utf8(name)) return "its name is not UTF-8";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "a control character in its name";
  // Home Assistant reads the state "None", in any case, as no option.
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "none") return "Home Assistant reads 'None' as no option";
  return "";
}

}  // namespace

std::string others_can_change(const struct stat& st, bool sticky_ok) {
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return "it belongs to " + user_name(st.st_uid) +
           ", who is neither root nor cp290d's user";
  // Another group's members are other users; root's group has only root.
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0 &&
      !(sticky_ok && (st.st_mode & S_ISVTX)))
    return "group " + group_name(st.st_gid) + " can write it (chmod g-w)";
  if ((st.st_mode & S_IWOTH) && !(sticky_ok && (st.st_mode & S_ISVTX)))
    return "other users can write it (chmod o-w)";
  return "";
}

std::string ScheduleFolder::folder_refusal() const {
  char* real = realpath(folder_.c_str(), nullptr);
  if (!real) return folder_ + ": " + std::strerror(errno);
  std::string path = real;
  free(real);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder_ + ": not a folder";
  // The folder itself takes no one's files; the folders above it may be
  // shared (a sticky /tmp) as long as no one else can replace what is ours.
  for (bool self = true;; self = false) {
    if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    std::string why = others_can_change(st, !self);
    if (!why.empty()) return path + ": " + why;
    if (path == "/") return "";
    size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

ScheduleOptions ScheduleFolder::read() const {
  ScheduleOptions out;
  out.error = folder_refusal();
  if (!out.error.empty()) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) {
    out.error = folder_ + ": " + std::strerror(errno);
    return out;
  }
  out.readable = true;
  while (dirent* entry = readdir(dir.get())) {
    std::string file = entry->d_name;
    if (file.size() <= kSuffixSize ||
        file.compare(file.size() - kSuffixSize, kSuffixSize, kSuffix) != 0)
      continue;
    std::string name = file.substr(0, file.size() - kSuffixSize);
    std::string why = name_refusal(name);
    struct stat st {};
    if (why.empty() && lstat((folder_ + "/" + file).c_str(), &st) != 0)
      why = std::strerror(errno);
    else if (why.empty() && S_ISLNK(st.st_mode))
      why = "a symbolic link";
    else if (why.empty() && !S_ISREG(st.st_mode))
      why = "not a regular file";
    if (why.empty())
      out.names.push_back(name);
    else if (name[0] != '.')
      out.skipped.push_back(file + ": " + why);
  }
  std::sort(out.names.begin(), out.names.end());
  std::sort(out.skipped.begin(), out.skipped.end());
  return out;
}

std::string ScheduleFolder::refusal(const std::string& option) const {
  std::string why = name_refusal(option);
  if (why.empty() && option.find('/') != std::string::npos)
    why = "a path, not a name";
  if (!why.empty()) return "'" + option + "': " + why;
  why = folder_refusal();
  if (!why.empty()) return why;
  std::string path = folder_ + "/" + file_name(option);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + ": a symbolic link";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
  why = others_can_change(st, false);
  return why.empty() ? "" : path + ": " + why;
}

}  // namespace cp290d
