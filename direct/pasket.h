// PASKET: sends one direct command (ON, OFF, DIM, UP, FADE) to one unit or to
// all units of a house code and reports whether the CP290 carried it out.
#pragma once

#include <string>
#include <vector>

namespace pasket {

constexpr const char* kVersion = "3.00";

// args without the program name. Exit code: 0 success or help, 1 command-line
// error, 3 no or a wrong reply. A Control-Break quit ends it through
// pc::dos_exit.
int pasket_run(const std::vector<std::string>& args);

}  // namespace pasket
