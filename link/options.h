// Command-line options as the programs read them: a letter after "-", and
// for options that take one, the value in the rest of the same argument or
// else in the next argument.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace x10 {

// The value of the option at args[index]: the rest of the argument after
// its letter, else the next argument (index then moves onto it). false when
// no argument is left.
bool option_value(const std::vector<std::string>& args, std::size_t& index,
                  std::string& value);

}  // namespace x10
