#include "week/cp290week.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/bridge_config.h"
#include "base/civil_date.h"
#include "link/help_box.h"
#include "link/options.h"
#include "pc/clocks.h"
#include "pc/pc.h"
#include "week/event_sources.h"
#include "week/svg_chart.h"
#include "week/text_chart.h"

namespace week {
namespace {

struct Options {
  std::string file;
  bool box = false;
  int port = 0;
  std::string date;
  std::string names;
  bool text = false;
  std::string output;
};

void print_help() {
  pc::printf("\n");
  x10::help_box(
      std::string("cp290week v") + kVersion +
          ", a chart of the week the Powerhouse will switch",
      {
          {0,
           "Usage: cp290week <options> event_filename   or   cp290week <options> --box"},
          {2,
           "event_filename : Events as KORVAND would download them on the date."},
          {9, "--box : Read the events stored in the Powerhouse instead."},
          {12, "-c : Specify COM port to use with --box. (Default is 1)"},
          {8,
           "--date : The date to chart from, YYYY-MM-DD. (Default is today)"},
          {7,
           "--names : cp290d's configuration file, for the names of the units."},
          {8,
           "--text : The week in the terminal, 80 columns, instead of an SVG."},
          {12,
           "-o : Write the chart to this file. (Default is standard output)"},
      });
}

// Messages go to standard error: standard output may carry the chart.
void complain(const std::string& text) {
  pc::flush();
  std::fputs(text.c_str(), stderr);
}

// The value of --date and --names: after "=" or the next argument.
bool long_value(const std::vector<std::string>& args, std::size_t& i,
                const std::string& name, std::string& value) {
  const std::string& arg = args[i];
  if (arg.size() > name.size()) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

bool is_long(const std::string& arg, const std::string& name) {
  return arg == name || arg.starts_with(name + "=");
}

// 0, or the exit status after saying why.
int parse_options(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--box") {
      options.box = true;
    } else if (arg == "--text") {
      options.text = true;
    } else if (is_long(arg, "--date") || is_long(arg, "--names")) {
      bool date = is_long(arg, "--date");
      if (!long_value(args, i, date ? "--date" : "--names",
                      date ? options.date : options.names)) {
        complain(date
                     ? "No date entered.  Enter cp290week ? for help.\n"
                     : "No names file entered.  Enter cp290week ? for help.\n");
        return 1;
      }
    } else if (arg.size() > 1 && arg[0] == '-' &&
               (arg[1] == 'c' || arg[1] == 'C')) {
      pc::flush();
      options.port =
          x10::read_port_option(args, i, "cp290week", x10::kPortsSupported);
      if (options.port < 0) return 1;
    } else if (arg.size() > 1 && arg[0] == '-' &&
               (arg[1] == 'o' || arg[1] == 'O')) {
      if (!x10::option_value(args, i, options.output)) {
        complain("No output file entered.  Enter cp290week ? for help.\n");
        return 1;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      complain("Unknown option '" + arg + "'.  Enter cp290week ? for help.\n");
      return 1;
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      complain(
          "Only one event file can be charted.  Enter cp290week ? for help.\n");
      return 1;
    }
  }
  if (options.box && !options.file.empty()) {
    complain(
        "Give an event file or --box, not both.  Enter cp290week ? for help.\n");
    return 1;
  }
  if (!options.box && options.file.empty()) {
    complain("No file name specified.  Enter cp290week ? for help.\n");
    return 1;
  }
  return 0;
}

// The units' names from cp290d's configuration file; 0, or 2 after saying why.
int read_names(const std::string& path, std::vector<UnitName>& names) {
  std::string text;
  cp290d::BridgeConfig config;
  std::string error;
  errno = 0;
  if (!read_file(path, text)) {
    // Why, in the system's words: the package's copy is for the group
    // cp290d only, as it holds the broker's password.
    std::error_code ignored;
    int why = std::filesystem::is_directory(path, ignored) ? EISDIR
              : errno                                      ? errno
                                                           : EIO;
    complain("Open of '" + path + "' failed: " + std::strerror(why) +
             " - no chart drawn.\n");
    return 2;
  }
  if (!cp290d::parse_bridge_config(text, config, error)) {
    complain("'" + path + "', " + error + " - no chart drawn.\n");
    return 2;
  }
  for (const cp290d::UnitConfig& unit : config.units)
    names.push_back({unit.house, unit.unit, unit.name});
  return 0;
}

int write_chart(const Options& options, const std::string& chart) {
  if (options.output.empty()) {
    pc::write(chart);
    pc::flush();
    return 0;
  }
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  if (out) out << chart;
  if (!out || !out.flush()) {
    complain("Open of '" + options.output + "' failed - no chart written.\n");
    return 2;
  }
  return 0;
}

}  // namespace

bool parse_date(const std::string& text, long& days) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  long year = std::stol(text.substr(0, 4));
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kLengths[month - 1] + (month == 2 && leap)) return false;
  days = base::days_from_civil(year, month, day);
  return true;
}

int cp290week_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "cp290week", kVersion, print_help,
                           x10::NoArguments::help))
    return 0;
  Options options;
  if (int status = parse_options(args, options)) return status;

  // The date, and the PC's time of day on it: the run's clock.
  std::tm now = pc::local_time(pc::time_seconds());
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d",
                (now.tm_year + 1900) % 10000, (now.tm_mon + 1) % 100,
                now.tm_mday % 100);
  std::string date = options.date.empty() ? today : options.date;
  long days = 0;
  if (!parse_date(date, days)) {
    complain("Invalid date '" + date + "'.  Enter the date as YYYY-MM-DD.\n");
    return 1;
  }
  if (days < 0) {  // the PC's clock, and KORVAND's run on it, begin at 1970
    complain("Invalid date '" + date +
             "'.  Enter a date from 1970-01-01 on.\n");
    return 1;
  }
  int first_day =
      static_cast<int>(((days % 7) + 7 + 3) % 7);  // 1970-01-01 was a Thursday

  std::vector<UnitName> names;
  if (!options.names.empty()) {
    if (int status = read_names(options.names, names)) return status;
  }

  std::vector<SlotEvent> events;
  int status = 0;
  std::string source;
  if (options.box) {
    if (events_from_box(options.port, events) != 0) {
      complain(
          "\n** Error during upload of the event table - no chart drawn.\n");
      return 3;
    }
    source = kStoredEvents;
  } else {
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", now.tm_hour % 100,
                  now.tm_min % 100, now.tm_sec % 100);
    std::string messages;
    status = events_from_file(options.file,
                              pc::parse_local_time((date + clock).c_str()),
                              events, messages);
    if (status == 2) {
      complain("Open of '" + options.file + "' failed - no chart drawn.\n");
      return 2;
    }
    if (!messages.empty()) complain(messages);
    source = options.file;
  }

  WeekChart chart = build_week(events, names, first_day);
  std::tm first{};
  first.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  first.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  first.tm_mday = std::stoi(date.substr(8, 2));
  first.tm_wday = (first_day + 1) % 7;
  chart.title = chart_title(first, source);
  std::string text =
      options.text ? text_chart(chart, pc::cp437_as_utf8() ? Glyphs::utf8
                                                           : Glyphs::ascii)
                   : svg_chart(chart);
  if (int written = write_chart(options, text)) return written;
  return status;
}

}  // namespace week
