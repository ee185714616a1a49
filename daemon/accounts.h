// The names of users and groups for the log, or their numbers when the
// system has no name for them.
#pragma once

#include <sys/types.h>

#include <string>

namespace cp290d {

std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

}  // namespace cp290d
