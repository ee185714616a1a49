// What a test leaves behind when it does not end its own way (Ctrl-C, a
// kill, a crash): the programs it started and the folders it made. A guard
// process of its own, started with the first of them and outside the
// test's process tree (so a signal to the test's group or tree does not end
// it), waits for the test to end, however it ends: then it kills the
// process group of every program still listed and removes every folder
// still listed. Process and TempDir list and unlist what they make; a test
// that ends normally leaves the guard nothing to do.
#pragma once

#include <sys/types.h>

#include <string>

namespace x10test {

void guard_process(pid_t pid);
void release_process(pid_t pid);
void guard_folder(const std::string& path);
void release_folder(const std::string& path);

}  // namespace x10test
