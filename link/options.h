// Command-line options as the programs read them: a letter after "-", and
// for options that take one, the value in the rest of the same argument or
// else in the next argument.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace x10 {

// The value of the option at args[index]: the rest of the argument after
// its letter, else the next argument (index then moves onto it). false when
// no argument is left.
bool option_value(const std::vector<std::string>& args, std::size_t& index,
                  std::string& value);

// What a -c value other than 1 or 2 prints: KORVAND's words, and the other
// programs'.
constexpr const char* kPortsAllowed =
    "Invalid COM port.  Only 1 and 2 are allowed.\n";
constexpr const char* kPortsSupported =
    "Invalid COM port.  Only 1 and 2 are currently supported.\n";

// The -c option at args[index], its value read as a decimal number: 1 or 2.
// -1 after printing "No COM port entered.  Enter <program> ? for help." when
// no value is left, or invalid_message when the number is neither 1 nor 2.
int read_port_option(const std::vector<std::string>& args, std::size_t& index,
                     const char* program, const char* invalid_message);

// A program's handler for one option: the letter, folded to lower case
// ('\0' for a lone "-"), and the index of its argument, which it moves onto
// the next argument when it takes its value from there. false after printing
// why the command line fails.
using OptionHandler = std::function<bool(char letter, std::size_t& index)>;

// The options at the front of args: every argument that begins with '-'.
// -c (either case) reads the COM port into port through read_port_option;
// every other letter goes to handle, when there is one. The index of the
// first argument that is not an option; -1 when -c or handle failed.
int read_options(const std::vector<std::string>& args, const char* program,
                 int& port, const OptionHandler& handle = nullptr,
                 const char* invalid_port = kPortsSupported);

// Extension: the arguments from args[from] on that begin with "-" are not
// read as options (options end at a program's first word); each is named on
// standard error as "option ARG " and then tail ("after the file name is
// ignored").
void warn_late_options(const std::vector<std::string>& args, std::size_t from,
                       const std::string& tail);
// The same for a program that reads no word at all: the options after
// args[word] are "after 'WORD' is ignored".
void warn_options_after_word(const std::vector<std::string>& args,
                             std::size_t word);

// Linux-style extensions, looked for in the first argument only: "--help"
// shows the program's help screen, "--version" prints its name and version.
enum class LongOption { none, help, version };
LongOption long_option(const std::vector<std::string>& args);
// "<name> <version>\n", the name as the binary is called ("korvand 3.00").
void print_version(const char* name, const char* version);

// What to show with no arguments at all.
enum class NoArguments { run, help };
// The start of a run: --help, or a first argument beginning with '?' (or no
// argument, where that shows help too), calls print_help; --version prints
// the version. true when the run ends there, with exit code 0.
bool help_or_version(const std::vector<std::string>& args, const char* name,
                     const char* version, void (*print_help)(),
                     NoArguments none);

}  // namespace x10
