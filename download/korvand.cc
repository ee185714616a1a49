#include "download/korvand.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "download/constants.h"
#include "download/events.h"
#include "link/free_slots.h"
#include "download/interpreter.h"
#include "download/macro_table.h"
#include "download/run_state.h"
#include "download/update.h"
#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "pc/pc.h"

namespace korvand {
namespace {

constexpr int kEscape = 27;

const char* const kSampleLines[] = {
    "latitude 35 longitude 78 ; latitude and longitude for Raleigh, NC",
    "print \"\\nSurise is \",sunrise,\".  Sunset is \",sunset,\".\\n\"",
    "beep 880      ; Tell the world we're alive",
    "define water_heater house j unit 4  ; Water Heater is at J4",
    "define porch_lamp   house l unit 3  ; Porch Lamp is at L3",
    "base j        ; Base housecode used by the 8 buttons on the CP290.",
    "porch_lamp   on (sunset + random(2:00))  normal everyday",
    "porch_lamp   off(sunrise - random(4:00)) normal everyday",
    "water_heater on(6:00)  off(7:15)         normal weekdays",
    "water_heater on(7:00)  off(8:15)         normal Sat, Sun",
    "water_heater on(17:00) off(18:15)        normal Mon, Tue, Wed",
    "water_heater on(14:00) off(17:15)        normal Thu, Fri, Sat, Sun",
};

void first_help_box() {
  x10::box_top();
  x10::box_line(std::string("KORVAND v") + kVersion +
                ", Event download utility for the X10 Powerhouse");
  x10::box_double_rule();
  x10::box_line(
      "Usage: KORVAND -[ a, b base, c port, d, g|G, n, p parm, q, s|S, t ] filename");
  x10::box_line(14, "-a : Append to CP290.  No base house code will be sent.");
  x10::box_line(14,
                "-b : Specify the base housecode. (Default is A)  This is the");
  x10::box_line(19, "code used for the 8 buttons on the PH.  A command of");
  x10::box_line(19, "'base x' in the event file will override this setting.");
  x10::box_line(14, "-c : Specify COM port to use. (Default is 1)");
  x10::box_line(14, "-d : Display debug statements.  Debug statements will be");
  x10::box_line(19, "displayed on the screen and may be redirected to a file.");
  x10::box_line(
      14, "-g : Automatically set DOS time from time in your Powerhouse.");
  x10::box_line(14,
                "-G : Like '-g', but waits to sync up the clock on seconds.");
  x10::box_line(
      14, "-n : Test run, No download. Useful to syntax check event file.");
  x10::box_line(
      14, "-p : Specify a value for the macro 'dosparm' eg, -p auto_boot");
  x10::box_line(14, "-q : Run quietly.  No display of dots as events process.");
  x10::box_line(14,
                "-s : Automatically set the time in your Powerhouse from DOS.");
  x10::box_line(14,
                "-S : Like '-s', but waits to sync up the clock on seconds.");
  x10::box_line(
      14, "-t : Query and optionally change the time in your Powerhouse.");
  x10::box_line(
      8, "filename : Event file name.  File containing events for download.");
  x10::box_single_rule();
  x10::box_line(
      "  COM1 is the default COM port.  To use COM2, SET X10COM=2 or use '-c2'");
  x10::box_bottom();
}

void second_help_box() {
  const std::string rule(72, '\xC4');
  x10::box_top();
  x10::box_line(" A sample of a very simple X10 CP290 event file:");
  x10::box_line("  \xDA" + rule + "\xBF ");
  for (const char* sample : kSampleLines) {
    std::string text = std::string(4, ' ') + sample;
    text.resize(72, ' ');
    x10::box_line("  \xB3" + text + "\xB3 ");
  }
  x10::box_line("  \xC0" + rule + "\xD9 ");
  x10::box_line(
      " Constants defined by KORVAND: quendal, x10day, dostime, dosday, dosdate");
  x10::box_line(
      " Keywords and commands for use in event files: (See the document for more.)");
  x10::box_line(
      "   events: on, off, dim, fade, up, level, units, allunits, house, base, rep");
  x10::box_line("    modes: normal, now, security, today, tomorrow");
  x10::box_line(
      "     days: weekdays, everyday, sun, mon, tue, wed, thu, fri, sat");
  x10::box_line(
      " commands: define, include, latitude, longitude, print, input, random, beep,");
  x10::box_line(
      "         : exit, debug_on, debug_off, if/else/endif, eval_on, eval_off");
  x10::box_bottom(false);
}

int help_screen() {
  first_help_box();
  pc::printf("---more---  Press ESC to exit, any other key to continue.");
  pc::flush();
  // The second code of an extended key counts; end of input (-1) is a key
  // other than ESC, so a piped run shows both boxes instead of waiting.
  int key;
  do {
    key = pc::dos_read_key();
  } while (key == 0);
  if (key == kEscape) return 0;
  pc::printf("\n");
  second_help_box();
  return 0;
}

// -g and -s: the last one given sets its clock and drops the other and -t;
// the upper-case letter also waits for a new second.
void choose_clock_setting(int16_t& chosen, bool wait) {
  run_state.clock_query = 0;
  run_state.set_dos_clock = 0;
  run_state.set_cp290_clock = 0;
  chosen = 1;
  if (wait) run_state.wait_for_second = 1;
}

// One option of KORVAND's; false after printing why the command line fails.
bool korvand_option(const std::vector<std::string>& args, char letter,
                    std::size_t& i) {
  // -G and -S also wait for a new second: the letter as given.
  bool upper = args[i][1] == 'G' || args[i][1] == 'S';
  std::string value;
  switch (letter) {
    case 'a': run_state.append_mode = 1; break;
    case 'b': {
      if (!x10::option_value(args, i, value)) {
        pc::printf("No base code entered.  Enter KORVAND ? for help.\n");
        return false;
      }
      int house =
          x10::house_index(static_cast<unsigned char>(value.c_str()[0]));
      if (debug_output()) pc::printf("Base house code is: %d\n", house);
      if (house < 0 || house > 15) {
        pc::printf("The house code must be between 'A' and 'P'\n");
        return false;
      }
      run_state.base_house_code = static_cast<int16_t>(house);
      break;
    }
    case 'd': run_state.debug_state = kDebugOutput; break;
    case 'g': choose_clock_setting(run_state.set_dos_clock, upper); break;
    case 'n': run_state.test_run = 1; break;
    case 'p':
      if (!x10::option_value(args, i, value)) {
        pc::printf("No DOS parm entered.  Enter KORVAND ? for help.\n");
        return false;
      }
      macro_insert(run_state.macros, "dosparm");
      macro_append(run_state.macros, "dosparm", value.c_str());
      break;
    case 'q': run_state.quiet_mode = 1; break;
    case 'u': run_state.update_mode = 1; break;
    case 's': choose_clock_setting(run_state.set_cp290_clock, upper); break;
    case 't':
      run_state.clock_query = 1;
      run_state.set_cp290_clock = 0;
      break;
    default:  // other letters and a lone "-" are ignored
      break;
  }
  return true;
}

// 0 when the file name was found (index in file_index), else the exit status.
int parse_options(const std::vector<std::string>& args,
                  std::size_t& file_index) {
  int port = run_state.com_port;
  int first = x10::read_options(
      args, "KORVAND", port,
      [&args](char letter, std::size_t& i) {
        return korvand_option(args, letter, i);
      },
      x10::kPortsAllowed);
  if (first < 0) return 1;
  run_state.com_port = static_cast<int16_t>(port);
  if (run_state.update_mode && run_state.append_mode) {
    pc::printf(
        "Update (-u) and append (-a) cannot be used together.  Enter KORVAND ? for help.\n");
    return 1;
  }
  file_index = static_cast<std::size_t>(first);
  if (file_index >= args.size()) {
    pc::printf("No file name specified.  Enter KORVAND ? for help.\n");
    return 1;
  }
  x10::warn_late_options(args, file_index + 1,
                         "after the file name is ignored");
  return 0;
}

void clock_options() {
  if (run_state.clock_query && x10::change_cp290_clock() < 0) {
    pc::printf("\n** Failure to change X10 time.\n");
    run_state.exit_status = 3;
  }
  // One reading without the wait for a new minute, then the clock read for
  // the constants.
  if (run_state.set_dos_clock && !run_state.wait_for_second)
    x10::request_follows();
  if (run_state.set_dos_clock &&
      x10::set_dos_clock_from_cp290(run_state.wait_for_second) < 0) {
    pc::printf("\n** Failure to set DOS time from X10.\n");
    run_state.exit_status = 3;
  }
  if (run_state.set_cp290_clock)
    x10::request_follows();  // the clock read for the constants
  if (run_state.set_cp290_clock &&
      x10::set_cp290_clock_from_dos(run_state.wait_for_second) < 0) {
    pc::printf("\n** Failure to download DOS time to X10.\n");
    run_state.exit_status = 3;
  }
}

// Thrown out of the file's interpretation when the look behind the clock
// reading, left running while the file was read, finds the reading failed.
struct ClockReadingFailed {};

void clock_reading_failed() {
  pc::printf("\n** Failure to obtain X10 time to initialize macros.\n");
  run_state.exit_status = 3;
}

// With the constants defined: finds the free slots in append mode,
// interprets the file and in update mode brings the box to it. false when
// the run ends there, without the summary.
bool run_file(TextSource& file, const std::string& name, int box_base) {
  if (run_state.append_mode) {
    if (!run_state.quiet_mode)
      pc::printf("Append mode: Locating open event locations");
    // A failed scan shows as fewer free slots; the look behind the table
    // runs on while the file is read.
    x10::scan_event_table(false, true);
    if (!run_state.quiet_mode) pc::printf("\n");
    // Not when the device has gone: no slot is free then, but not for lack
    // of room, and every exchange would fail. End as a download does.
    if (x10::link_gone()) {
      run_state.exit_status = 3;
      return false;
    }
  }
  if (!debug_output() && !run_state.quiet_mode)
    pc::printf("Processing timer events");
  int result = interpret_file(file, 0, name);
  x10::settle_look();  // the last event's verdict counts
  // A box that did not get every event is a failed exchange, also for a
  // file that ended well or with line errors; an exit value of the file's
  // own is kept.
  if (run_state.download_failed && (result == 0 || result == 4)) result = 3;
  // What the file left held is brought to the box whatever its end, as a
  // download has sent it by then.
  if (run_state.update_mode && !run_state.test_run) {
    if (update_box(box_base) != 0 && (result == 0 || result == 4)) result = 3;
    run_state.exit_status = static_cast<int16_t>(result);
    if (debug_output()) macro_list(run_state.macros);
    return false;
  }
  run_state.exit_status = static_cast<int16_t>(result);
  return true;
}

// Defines the built-in constants from the box's clock, runs the file, then
// writes the summary and, with -d, the macro listing.
void process_event_file(TextSource& file, const std::string& name) {
  int box_base = -1;
  const std::tm pc_now = define_pc_constants(run_state.macros);
  // An append scans the table at once; an update reads it once the file
  // has been interpreted (if that takes long, the request's preamble is
  // sent again). A plain download reads the file while the look behind the
  // clock's reply runs, and shows nothing before its verdict: a reading
  // found failed then ends the run as one found so at once would, from the
  // state kept here.
  std::optional<RunState> before_reading;
  if (run_state.append_mode || run_state.update_mode) {
    x10::request_follows();
  } else {
    before_reading = run_state;
    x10::clock_look_may_run_on([] { throw ClockReadingFailed{}; });
  }
  if (define_box_constants(run_state.macros, pc_now, &box_base) < 0) {
    clock_reading_failed();
  } else {
    try {
      if (!run_file(file, name, box_base)) return;
    } catch (const ClockReadingFailed&) {
      run_state = std::move(*before_reading);
      clock_reading_failed();
    }
  }
  if (!run_state.quiet_mode) {
    if (run_state.append_mode) {
      pc::printf("\n%d events remain available.\n", x10::count_free_slots());
    } else {
      pc::printf("\n%d events processed.\n", run_state.event_count);
      if (run_state.update_mode) describe_update();
    }
  }
  if (debug_output()) macro_list(run_state.macros);
}

}  // namespace

void start_run() {
  x10::reset_link();
  reset_run_state();
  x10::reset_free_slots();
  reset_update();
  attach_download_trace();
}

int korvand_run(const std::vector<std::string>& args) {
  start_run();

  if (args.empty() || (!args[0].empty() && args[0][0] == '?'))
    return help_screen();
  switch (x10::long_option(args)) {
    case x10::LongOption::help: return help_screen();
    case x10::LongOption::version:
      x10::print_version("korvand", kVersion);
      return 0;
    case x10::LongOption::none: break;
  }

  std::size_t file_index = 0;
  if (int status = parse_options(args, file_index)) return status;
  const std::string& file_name = args[file_index];

  x10::open_link(run_state.com_port, run_state.test_run, x10::kReplyTimeout);
  // Closed also when a quit at Control-Break unwinds through here.
  std::unique_ptr<TextSource> file = open_text_source(file_name.c_str());
  if (!file) {
    pc::printf("Open of '%s' failed - no changes made to Powerhouse.\n",
               file_name.c_str());
    run_state.exit_status = 2;
  } else {
    clock_options();
    if (run_state.exit_status == 0) process_event_file(*file, file_name);
    file.reset();
  }
  if (!run_state.test_run) x10::close_link();
  pc::flush();
  return run_state.exit_status & 0xFF;
}

}  // namespace korvand
