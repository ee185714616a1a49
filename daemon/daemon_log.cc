#include "daemon/daemon_log.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace cp290d {

DaemonLog::~DaemonLog() {
  if (file_ && file_ != stderr) std::fclose(file_);
}

bool DaemonLog::open(const std::string& path) {
  path_ = path;
  file_ = path.empty() ? stderr : std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void DaemonLog::reopen() {
  if (!file_ || file_ == stderr) return;
  std::fclose(file_);
  file_ = std::fopen(path_.c_str(), "a");
  if (!file_) {
    // Said where it can still be read; the log goes there from now on.
    file_ = stderr;
    write("cannot reopen the log " + path_ + ": " + std::strerror(errno));
    return;
  }
  write("log reopened");
}

void DaemonLog::write(Severity severity, const std::string& line,
                      const std::string& said) {
  if (severity == Severity::kNotice && file_ != stderr)
    std::fprintf(stderr, "cp290d: %s\n", (said.empty() ? line : said).c_str());
  if (!file_) return;
  std::string stamp;
  if (file_ != stderr) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
    stamp = text;
  }
  if (lost_lines_ > 0) {
    if (!write_whole(stamp + std::to_string(lost_lines_) +
                     " log lines lost: " + lost_reason_)) {
      ++lost_lines_;
      return;
    }
    lost_lines_ = 0;
  }
  if (!write_whole(stamp + line)) ++lost_lines_;
}

// A whole line or none: what a short write left is cut off again.
bool DaemonLog::write_whole(const std::string& line) {
  std::string text = line + "\n";
  int fd = fileno(file_);
  off_t before = file_ == stderr ? -1 : lseek(fd, 0, SEEK_END);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lost_reason_ = std::strerror(n < 0 ? errno : ENOSPC);
      if (done > 0 && before >= 0 && ftruncate(fd, before) != 0) {
        // Nothing more to be done: the torn line stays.
      }
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace cp290d
