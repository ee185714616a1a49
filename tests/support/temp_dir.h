// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes, or by the guard (leftovers.h) when
// the test ends before that. Its path holds no '+' or '-', so
// that include lines naming its files survive KORVAND's sign spacing.
#pragma once

#include <string>
#include <vector>

namespace x10test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes text (bytes as they are) to the named file; its path.
  std::string write(const std::string& name, const std::string& text) const;
  // A named FIFO (nobody reading it); its path.
  std::string fifo(const std::string& name) const;
  // A character device node (1, 3 is what /dev/null is), so that a test
  // hands a program no device outside its folder; its path, or "" when it
  // cannot be made (mknod takes root).
  std::string device(const std::string& name, unsigned major,
                     unsigned minor) const;
  // Names of the entries in the directory, sorted (dot files too).
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

}  // namespace x10test

namespace x10test {

// While it lives, a file of the process cannot grow past bytes: a write
// past it fails (EFBIG, SIGXFSZ ignored), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long previous_ = 0;
  bool set_ = false;
};

}  // namespace x10test
