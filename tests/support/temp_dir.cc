#include "tests/support/temp_dir.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/leftovers.h"

namespace x10test {

TempDir::TempDir() {
  std::string pattern =
      std::filesystem::temp_directory_path().string() + "/x10test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
  if (!path_.empty()) guard_folder(path_);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  release_folder(path_);
}

std::string TempDir::write(const std::string& name,
                           const std::string& text) const {
  std::string path = file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string TempDir::fifo(const std::string& name) const {
  std::string path = file(name);
  mkfifo(path.c_str(), 0600);
  return path;
}

std::string TempDir::device(const std::string& name, unsigned major,
                            unsigned minor) const {
  std::string path = file(name);
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0)
    return "";
  return path;
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

FileSizeLimit::FileSizeLimit(long bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  previous_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  signal(SIGXFSZ, SIG_IGN);
  set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (!set_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_DFL);
}

}  // namespace x10test
