// Why a device cannot be had, in words that say what to do: who holds a
// busy one (the process that has a lock on it, as /proc/locks lists the
// locks, not merely some process that has it open), and which group may
// use one this user may not. For the messages of a program or a daemon
// refused a port.
#pragma once

#include <sys/types.h>

#include <string>

namespace pc {

// "pid 1234 (korvand)" for the process that holds a lock (flock, POSIX or
// open file description) on the file at path, a link followed; "" when none
// does or /proc/locks cannot tell.
std::string lock_holder(const std::string& path);

// The same, from the text of /proc/locks, for the file on device dev
// (st_dev) with inode ino; the pid alone, 0 when none holds one.
long lock_holder_pid(const std::string& locks, dev_t dev, ino_t ino);

// For a device this user may not open: "the device is for group dialout:
// sudo usermod -aG dialout alice, then log in again"; "" when its group is
// root's or has no read and write permission (nothing a group would mend).
std::string group_advice(const std::string& path);

}  // namespace pc
