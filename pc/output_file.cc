#include "pc/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace pc {
namespace {

// Links in a chain before it counts as a loop, as the kernel's own limit.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;

std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a write to name reaches: symbolic links followed, also one
// whose target does not exist yet (the write creates it). "" for a loop.
std::string follow_links(std::string path) {
  for (int n = 0; n < kMaxLinks; ++n) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return path;
    std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
  }
  return "";
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) abandon();
}

bool OutputFile::open(const std::string& name) {
  target_ = follow_links(name);
  if (target_.empty()) return false;
  // Opened without O_CREAT or O_TRUNC, and without blocking: this only asks
  // whether the file may be written and what it is. A FIFO without a
  // reader fails here (ENXIO) instead of waiting for one.
  struct stat old {};
  int probe =
      ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) {
    bool regular = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
    ::close(probe);
    if (!regular) return false;
    existed_ = true;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string::size_type slash = target_.rfind('/');
  std::string base =
      slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string prefix = folder_of(target_) + "/." + base + ".";
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    temporary_ =
        prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd_ = ::open(temporary_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) return false;
  if (existed_) {
    // The file that takes the old one's place keeps its mode and owner, as
    // the old file written over would have; only root may give the owner,
    // and not keeping it is no failure.
    int owner_kept = ::fchown(fd_, old.st_uid, old.st_gid);
    static_cast<void>(owner_kept);
    ::fchmod(fd_, old.st_mode & 07777);
  }
  failed_ = false;
  return true;
}

bool OutputFile::write(std::string_view bytes) {
  while (good() && !bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return good();
}

bool OutputFile::commit() {
  if (!good() || ::fsync(fd_) != 0) {
    failed_ = true;
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  ::close(fd_);
  fd_ = -1;
  return true;
}

std::string OutputFile::abandon() {
  if (fd_ < 0) return "";
  ::close(fd_);
  fd_ = -1;
  std::string kept = existed_ ? target_ + ".failed" : target_;
  if (::rename(temporary_.c_str(), kept.c_str()) == 0) return kept;
  ::unlink(temporary_.c_str());
  return "";
}

}  // namespace pc
