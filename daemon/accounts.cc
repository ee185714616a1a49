#include "daemon/accounts.h"

#include <grp.h>
#include <pwd.h>

namespace cp290d {

std::string user_name(uid_t uid) {
  struct passwd entry {
  }, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  struct group entry {
  }, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

}  // namespace cp290d
