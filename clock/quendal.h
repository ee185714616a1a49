// QUENDAL: shows and changes the CP290 clock, and sets the PC clock from it
// or it from the PC clock, optionally at a minute boundary.
#pragma once

#include <string>
#include <vector>

namespace quendal {

constexpr const char* kVersion = "3.00";

// args without the program name. Exit code: 0 success or help, 1 command-line
// error, 3 a clock operation failed. A Control-Break quit ends it through
// pc::dos_exit.
int quendal_run(const std::vector<std::string>& args);

}  // namespace quendal
