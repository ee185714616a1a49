// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Its path holds no '+' or '-', so
// that include lines naming its files survive KORVAND's sign spacing.
#pragma once

#include <string>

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

 private:
  std::string path_;
};

}  // namespace x10test
