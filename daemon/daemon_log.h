// cp290d's log: standard error, or a file (each line stamped, reopened on
// SIGHUP), or nothing. A line is written whole or not at all; the lines a
// full file system loses are counted, and the count is the first line once
// writing works again. A line of severity kNotice is also said on standard
// error when the log goes elsewhere: what whoever started cp290d must see
// (a device another program holds, settings it did not keep).
#pragma once

#include <cstdio>
#include <string>

namespace cp290d {

enum class Severity { kInfo, kNotice };

class DaemonLog {
 public:
  DaemonLog() = default;
  ~DaemonLog();
  DaemonLog(const DaemonLog&) = delete;
  DaemonLog& operator=(const DaemonLog&) = delete;

  // path: "" for standard error. False, with errno, when it cannot open.
  bool open(const std::string& path);
  // The file anew under its name (logrotate has moved it); one that cannot
  // be opened leaves the log on standard error, said there.
  void reopen();
  // said: what standard error gets for a kNotice, "" for the line itself;
  // "cp290d: " goes before it.
  void write(Severity severity, const std::string& line,
             const std::string& said = "");
  void write(const std::string& line) { write(Severity::kInfo, line); }

 private:
  bool write_whole(const std::string& line);

  std::string path_;
  FILE* file_ = nullptr;  // nullptr: no log
  long lost_lines_ = 0;   // since writing last worked
  std::string lost_reason_;
};

}  // namespace cp290d
