#include "pc/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace pc {

long lock_holder_pid(const std::string& locks, dev_t dev, ino_t ino) {
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1e:6 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::istringstream lines(locks);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, file;
    if (!(words >> number >> kind) || kind == "->") continue;
    if (!(words >> mode >> access >> pid >> file)) continue;
    unsigned major_dev = 0, minor_dev = 0;
    unsigned long long inode = 0;  // 64 bits from a 64-bit kernel
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_dev, &minor_dev,
                    &inode) != 3)
      continue;
    if (inode != ino || makedev(major_dev, minor_dev) != dev) continue;
    long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder > 0) return holder;  // an open file description's lock shows -1
  }
  return 0;
}

std::string lock_holder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  std::ifstream in("/proc/locks");
  std::ostringstream locks;
  locks << in.rdbuf();
  long pid = lock_holder_pid(locks.str(), st.st_dev, st.st_ino);
  if (pid <= 0) return "";
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  return "pid " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

std::string group_advice(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_gid == 0) return "";
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
  std::vector<char> buffer(16384);
  group g{};
  group* found = nullptr;
  if (getgrgid_r(st.st_gid, &g, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return "";
  std::string name = found->gr_name;
  std::string user = "USER";
  passwd pw{};
  passwd* me = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &me) == 0 && me)
    user = me->pw_name;
  return "the device is for group " + name + ": sudo usermod -aG " + name +
         " " + user + ", then log in again";
}

}  // namespace pc
