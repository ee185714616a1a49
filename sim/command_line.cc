/*
 * Turns the simulator's command line into a CommandLine struct, and prints the help and version
 * texts. parse_args walks the arguments once, storing each option as it is met and stopping at the
 * first error; numbers, days and start times go through small parsers that report failure by their
 * return value. The help text is put together from two fixed parts around a generated --fault
 * section, so its list of faults follows fault_forms(). A default that depends on two options is
 * settled only after the walk.
 */
#include "sim/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sim/fault.h"

namespace cp290sim {
namespace {

// Ends where the generated --fault lines go in; kUsageTail carries on after them.
const char kUsageHead[] =
    "Usage: cp290sim [options]\n"
    "Serves a stand-in CP290 on a new pseudo-terminal and prints X10COM1=PATH.\n"
    "  --device PATH        serve this tty instead of a new pseudo-terminal\n"
    "  --link PATH          also make a symbolic link PATH to the pseudo-terminal\n"
    "  --state FILE         keep slots, base house code and clock in FILE\n"
    "  --start 'DAY hh:mm[:ss]'  clock at start (default: the state file's clock,\n"
    "                       else the host's local time)\n"
    "  --speed FACTOR       clock speed (default 1)\n"
    "  --pace               600 baud timing both ways and processing delays\n"
    "  --report-delay MS    direct command ack to report (default 300)\n"
    "  --reply-delay MS     processing time before each reply (default 0, 20 paced)\n"
    "  --seed N             seed for security-mode minutes (default 1)\n";
const char kUsageTail[] =
    "  --log FILE           write the log to FILE (default standard error)\n"
    "  --quiet              no log\n"
    "  --any-client         keep output for clients that do not open the line\n"
    "                       exclusively (by default bytes nobody can read are dropped)\n"
    "  --help, --version\n";

// The --fault option's lines: the faults' forms, wrapped within 79 columns
// under the option's text, a line break in place of the separator before it.
std::string fault_usage() {
  // 23 columns, where the option descriptions in the fixed text begin.
  const std::string indent(23, ' ');
  std::vector<std::pair<std::string, std::string>> pieces;  // separator, text
  std::vector<std::string> forms = fault_forms();
  // Three forms A, B and C come out as "A, B or C".
  for (size_t i = 0; i < forms.size(); ++i)
    pieces.push_back({i == 0                  ? ""
                      : i + 1 == forms.size() ? " or "
                                              : ", ",
                      forms[i]});
  // The closing words are separate pieces so that a line can break between them. Only the first
  // finds pieces.size() equal to forms.size(), so it alone gets the comma.
  for (const char* word :
       {"each", "with", "@N", "for", "the", "Nth", "request", "only"})
    pieces.push_back({pieces.size() == forms.size() ? ", " : " ", word});
  std::string out = "  --fault SPEC";
  // Pads the 14-character option name with blanks up to the description column.
  out.resize(indent.size(), ' ');
  size_t column = out.size();
  for (const auto& [separator, text] : pieces) {
    // The separator counts towards the width, so a piece moves down whole if the two together
    // would pass column 79.
    if (column + separator.size() + text.size() > 79) {
      out.append("\n").append(indent);
      column = indent.size();
    } else {
      out += separator;
      column += separator.size();
    }
    out += text;
    column += text.size();
  }
  return out + "\n";
}

// 64 bits on every target: a 32-bit long holds no seed past 2^31 - 1.
bool read_integer(const char* text, int64_t low, int64_t high, int64_t& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise fail a
  // good number.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  // Refuses text without digits, trailing characters as in "5x", overflow and values outside
  // low..high; value is then left untouched.
  if (end == text || *end != '\0' || errno || v < low || v > high) return false;
  value = v;
  return true;
}

constexpr const char* kLongDays[7] = {"monday",   "tuesday", "wednesday",
                                      "thursday", "friday",  "saturday",
                                      "sunday"};

std::string lower(const std::string& text) {
  std::string out = text;
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "cp290sim: %s\nTry 'cp290sim --help'.\n",
               message.c_str());
  return 1;
}

}  // namespace

// Bit i stands for day i counted from Monday, so "Wednesday" gives 1 << 2 = 4.
uint8_t parse_day(const std::string& name) {
  std::string n = lower(name);
  for (int i = 0; i < 7; ++i)
    if (n == lower(day_short_name(i)) || n == kLongDays[i])
      return uint8_t(1u << i);
  return 0;
}

// Splits at the first blank into day and time. The day is stored before the time is checked, so t
// may be partly changed when this returns false.
bool parse_start(const std::string& text, ClockTime& t) {
  size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  t.day_bit = parse_day(text.substr(0, space));
  int h = 0, m = 0, s = 0;
  char tail = 0;
  std::string rest = text.substr(space + 1);
  // The count tells the forms apart: 2 leaves the seconds at 0, 3 includes them, and 4 means a
  // character followed the seconds, which is refused.
  int n = std::sscanf(rest.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail);
  if (n == 2)
    s = 0;
  else if (n != 3)
    return false;
  // The lower bounds are needed because %2d also accepts a sign, as in "-5".
  if (t.day_bit == 0 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
    return false;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  return true;
}

// Returns 0 to go on, -1 after --help or --version has printed, and 1 after a reported error. A
// repeated option overrides the earlier one, except --fault, which adds to the list.
int parse_args(int argc, char** argv, CommandLine& s) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the value so the loop doesn't take it for an option. The next word is taken
    // whatever it looks like, even with leading dashes.
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    int64_t n = 0;
    if (arg == "--help") {
      std::string usage = kUsageHead;
      usage.append(fault_usage()).append(kUsageTail);
      std::fputs(usage.c_str(), stdout);
      return -1;
    } else if (arg == "--version") {
      std::printf("cp290sim %s\n", kVersion);
      return -1;
    } else if (arg == "--pace") {
      s.engine.pace = true;
    } else if (arg == "--quiet") {
      s.quiet = true;
    } else if (arg == "--any-client") {
      s.any_client = true;
    } else if (arg == "--device" || arg == "--link" || arg == "--state" ||
               arg == "--log") {
      if (!value(v) || !*v) return usage_error(arg + " needs a path");
      (arg == "--device"  ? s.device
       : arg == "--link"  ? s.link
       : arg == "--state" ? s.state
                          : s.log) = v;
    } else if (arg == "--start") {
      // value() must come first: v is null until it succeeds.
      if (!value(v) || !parse_start(v, s.start))
        return usage_error("--start needs 'DAY hh:mm' or 'DAY hh:mm:ss'");
      s.has_start = true;
    } else if (arg == "--speed") {
      char* end = nullptr;
      if (!value(v)) return usage_error("--speed needs a factor");
      double f = std::strtod(v, &end);
      // Written as !(f > 0) so that NaN fails too; infinity falls to the upper limit.
      if (end == v || *end || !(f > 0) || f > 1e6)
        return usage_error("--speed needs a factor above 0");
      s.engine.speed = f;
    } else if (arg == "--report-delay" || arg == "--reply-delay") {
      // The 600000 ms limit, ten minutes, also keeps the int casts below lossless.
      if (!value(v) || !read_integer(v, 0, 600000, n))
        return usage_error(arg + " needs milliseconds");
      if (arg == "--report-delay") {
        s.engine.report_delay_ms = int(n);
      } else {
        s.engine.reply_delay_ms = int(n);
        // Lets an explicit delay, even 0, win over the paced default set after the loop.
        s.reply_delay_given = true;
      }
    } else if (arg == "--seed") {
      // The upper limit is the largest uint32_t, so the cast keeps every accepted seed exact.
      if (!value(v) || !read_integer(v, 0, 0xFFFFFFFF, n))
        return usage_error("--seed needs a number");
      s.engine.seed = uint32_t(n);
    } else if (arg == "--fault") {
      Fault f;
      std::string error;
      if (!value(v)) return usage_error("--fault needs a fault");
      if (!parse_fault(v, f, error))
        return usage_error("--fault " + std::string(v) + ": " + error);
      s.engine.faults.push_back(f);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  // Decided after the loop so the order of --pace and --reply-delay doesn't matter: --pace alone
  // gives 20 ms, while --reply-delay 5 --pace keeps 5.
  if (s.engine.pace && !s.reply_delay_given) s.engine.reply_delay_ms = 20;
  return 0;
}

}  // namespace cp290sim
