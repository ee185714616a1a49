/*
 * Walks an argument list from the front and yields a COM port, a series of handler calls and the
 * index where the words begin. One index is passed by reference from read_options through
 * read_port_option or the handler to option_value, so whoever takes a separate value also consumes
 * it, and the loop's own step then moves past it. Failure travels back up as false or -1 and ends
 * the walk at once.
 */
#include "link/options.h"

#include "link/decimal.h"
#include "pc/pc.h"

namespace x10 {

bool option_value(const std::vector<std::string>& args, std::size_t& index,
                  std::string& value) {
  // "-c2" has size 3, so the value is "2" and index stays put; "-c" has size 2 and falls through
  // to the next argument.
  if (args[index].size() > 2) {
    value = args[index].substr(2);
    return true;
  }
  // The next argument is taken whatever it looks like: "-c" before "-x" gets "-x" as its value.
  ++index;
  if (index >= args.size()) return false;
  value = args[index];
  return true;
}

int read_port_option(const std::vector<std::string>& args, std::size_t& index,
                     const char* program, const char* invalid_message) {
  std::string value;
  if (!option_value(args, index, value)) {
    pc::printf("No COM port entered.  Enter %s ? for help.\n", program);
    return -1;
  }
  int port = read_decimal(value.c_str());
  if (port != 1 && port != 2) {
    pc::write(invalid_message);
    return -1;
  }
  return port;
}

int read_options(const std::vector<std::string>& args, const char* program,
                 int& port, const OptionHandler& handle,
                 const char* invalid_port) {
  std::size_t index = 0;
  for (; index < args.size() && args[index].starts_with('-'); ++index) {
    char letter = args[index].size() > 1 ? args[index][1] : '\0';
    if (letter >= 'A' && letter <= 'Z')
      letter = static_cast<char>(letter - 'A' + 'a');
    if (letter == 'c') {
      int chosen = read_port_option(args, index, program, invalid_port);
      if (chosen < 0) return -1;
      // Stored only on success, so a later bad -c leaves an earlier port in place; with several
      // good ones the last wins.
      port = chosen;
    } else if (handle && !handle(letter, index)) {
      return -1;
    }
  }
  return static_cast<int>(index);
}

void warn_late_options(const std::vector<std::string>& args, std::size_t from,
                       const std::string& tail) {
  for (std::size_t i = from; i < args.size(); ++i)
    if (args[i].starts_with('-')) pc::report("option " + args[i] + " " + tail);
}

void warn_options_after_word(const std::vector<std::string>& args,
                             std::size_t word) {
  // word equals args.size() when the options used up the whole line, and then there is no
  // args[word] to quote.
  if (word < args.size())
    warn_late_options(args, word + 1, "after '" + args[word] + "' is ignored");
}

LongOption long_option(const std::vector<std::string>& args) {
  if (args.empty()) return LongOption::none;
  if (args[0] == "--help") return LongOption::help;
  if (args[0] == "--version") return LongOption::version;
  return LongOption::none;
}

void print_version(const char* name, const char* version) {
  pc::printf("%s %s\n", name, version);
}

bool help_or_version(const std::vector<std::string>& args, const char* name,
                     const char* version, void (*print_help)(),
                     NoArguments none) {
  switch (long_option(args)) {
    case LongOption::help: print_help(); return true;
    case LongOption::version: print_version(name, version); return true;
    case LongOption::none: break;
  }
  // The empty test comes first because args[0] exists only when there is an argument.
  if (args.empty() ? none == NoArguments::help : args[0].starts_with('?')) {
    print_help();
    return true;
  }
  return false;
}

}  // namespace x10
