// Running a program's body on a machine: the mains and in-process tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pc {

// For a program's main: builds the machine from the environment (messages
// name the program after argv[0]'s last path part), makes it current, runs
// body with the arguments after the program name, and returns its result or
// the code given to dos_exit, with output flushed and the terminal restored.
int run_program(int argc, char** argv,
                int (*body)(const std::vector<std::string>& args));

// For in-process tests on the current machine: runs body and returns its
// result, or the code given to dos_exit.
int call_program(const std::function<int()>& body);

}  // namespace pc
