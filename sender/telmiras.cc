/*
 * Reads one event statement from the command line and stores its events in free slots of the
 * CP290. telmiras_run joins the words into a line; read_statement splits it again and feeds a
 * Reader, which fills a Statement and collects the reports there instead of printing them. The
 * clock and then the event table are requested before anything is sent, since send_statement needs
 * the free slots the table scan finds. The Statement carries everything between these steps, and
 * its result becomes the exit code unless sending sets 2 or 3.
 */
#include "sender/telmiras.h"

#include <cstddef>
#include <string>

#include "link/clock_ops.h"
#include "link/clock_text.h"
#include "link/decimal.h"
#include "link/free_slots.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "link/words.h"
#include "pc/pc.h"

namespace telmiras {
namespace {

// The keyword whose values are being read; under none a bare value is reported as unrecognized.
enum class Pending { none, units, level, house };

// "unit", "units", "unitx": only the first four letters count.
bool is_units_word(const std::string& word) {
  return word.size() >= 4 &&
         x10::words_equal(word.substr(0, 4).c_str(), "unit");
}

// The colon is not in the list, so 7:45 stays one word for parse_time.
bool is_punctuation(char c) {
  switch (c) {
    case '(':
    case ')':
    case ',':
    case '.':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
  }
}

// Takes the statement word by word, in order. What a word means depends on two pieces of state:
// expecting_time_ after a function word, and pending_ after a keyword that takes values. It writes
// straight into the caller's Statement, which must outlive it.
class Reader {
 public:
  explicit Reader(Statement& statement) : s_(statement) {}

  // false when the statement ends here (a comment, or an invalid time).
  bool word(const std::string& w) {
    // Tested before the awaited time, so "on ;100" ends quietly with no pair. Only a leading mark
    // counts: "100;x" is taken as a time and refused.
    if (w[0] == '*' || w[0] == ';') return false;
    if (expecting_time_) return time(w);
    const char* text = w.c_str();
    if (is_units_word(w)) {
      pending_ = Pending::units;
    } else if (x10::words_equal(text, "level")) {
      pending_ = Pending::level;
    } else if (x10::words_equal(text, "house")) {
      pending_ = Pending::house;
    } else if (int function = x10::function_word(text); function != 0) {
      // Stored but not yet counted: time() raises pair_count, so a function word without a time
      // leaves no pair.
      s_.pairs[s_.pair_count].function = static_cast<int16_t>(function);
      expecting_time_ = true;
      pending_ = Pending::none;
    } else if (!flag_word(text)) {
      value(w);
    }
    return true;
  }

  void report(const char* message, const std::string* word = nullptr) {
    s_.reports += "\n *** " + s_.text + "\n *** " + message + "\n";
    if (word) s_.reports += " *** " + *word + "\n";
  }

 private:
  bool time(const std::string& w) {
    expecting_time_ = false;
    std::string copy = w;  // parse_time takes the colon out in place
    int hour = 0, minute = 0;
    if (!x10::parse_time(copy.data(), hour, minute)) {
      report("Invalid time on this line.");
      s_.bad_time = w;
      return false;
    }
    EventPair& pair = s_.pairs[s_.pair_count];
    pair.hour = static_cast<int16_t>(hour);
    pair.minute = static_cast<int16_t>(minute);
    // Once 15 pairs are counted the index stays at 15, so a 16th and a 17th time both land in the
    // spare element, which the sending loop does not reach.
    if (s_.pair_count < kMaxPairs) ++s_.pair_count;
    return true;
  }

  // Mode, day and the other words that stand alone; true when w was one.
  bool flag_word(const char* w) {
    if (int mode = x10::mode_word(w); mode >= 0) {
      s_.mode = static_cast<int16_t>(mode);
    } else if (int day = x10::parse_day_name(w); day != 0) {
      // Days add up, while a mode replaces the one before: mon and tue give 1 | 2 = 3.
      s_.days = static_cast<int16_t>(s_.days | day);
    } else if (x10::words_equal(w, "everyday")) {
      s_.days = x10::kEveryDay;
    } else if (x10::words_equal(w, "weekdays")) {
      s_.days = static_cast<int16_t>(s_.days | x10::kWeekdays);
    } else if (x10::words_equal(w, "rep")) {
      s_.repeat = true;
    } else if (x10::words_equal(w, "allunits")) {
      s_.units = 0xFFFF;
    } else {
      return false;
    }
    // In "units 1 mon 2" the 2 is therefore no longer a unit and gets reported.
    pending_ = Pending::none;
    return true;
  }

  // A value of the pending keyword, which stays pending.
  void value(const std::string& w) {
    switch (pending_) {
      case Pending::units: {
        int unit = x10::read_decimal(w.c_str());
        if (unit >= 1 && unit <= 16) {
          // Units gather in the mask: 1 and 2 give 0x8000 | 0x4000 = 0xC000, and a repeated unit
          // changes nothing.
          s_.units = static_cast<x10::UnitMask>(s_.units | x10::unit_bit(unit));
        } else {
          report("Bad unit after 'UNITS'.  Unit value not set.", &w);
        }
        break;
      }
      case Pending::level:
        if (w[0] >= '0' && w[0] <= '9') {
          // The mask keeps the low four bits, so level 18 becomes 2.
          s_.level = static_cast<int16_t>(x10::read_decimal(w.c_str()) & 15);
        } else {
          report("Bad value after 'LEVEL'.  Level not set.", &w);
        }
        break;
      case Pending::house: {
        int house = x10::house_index(static_cast<unsigned char>(w[0]));
        if (house >= 0 && house <= 15) {
          s_.house = static_cast<int16_t>(house);
        } else {
          report("The house code must be between 'A' and 'P', house not set.");
        }
        break;
      }
      case Pending::none:
        report("Unrecognized keyword or unmatched parameter ignored.", &w);
        break;
    }
  }

  Statement& s_;
  Pending pending_ = Pending::none;
  bool expecting_time_ = false;
};

void print_help() {
  x10::help_box(
      std::string("TELMIRAS v") + kVersion +
          " Event download utility for the X10 Powerhouse",
      {
          {0, "Usage: TELMIRAS <-c com_port> event_data"},
          {14, "-c : Specify COM port to use. (Default is 1)"},
          {6,
           "event_data : Specify an event in the same format used by KORVAND."},
          {19, "For example, TELMIRAS units 1,2 on 300 normal mon,tue"},
      });
}

// Extension: a statement that sends nothing still ends with exit code 0,
// an invalid time drops the rest of the statement, and events without a day
// never fire; standard error says so.
void say_what_was_sent(const Statement& statement) {
  std::string bad =
      "'" + statement.bad_time + "' is not a time (h:mm, hh:mm, hmm or hhmm)";
  if (statement.pair_count == 0) {
    pc::report("no event sent: " +
               (statement.bad_time.empty()
                    ? std::string("the statement gives no time")
                    : bad));
    return;
  }
  // Times without a unit already have their report from read_statement.
  if (statement.units == 0) return;
  if (!statement.bad_time.empty())
    pc::report(bad + ": only the times before it were sent");
  if (statement.days == 0 &&
      (statement.mode == x10::kNormal || statement.mode == x10::kSecurity))
    pc::report(
        "no day word (everyday, weekdays, mon to sun): the events never fire");
}

}  // namespace

Statement read_statement(std::string_view line) {
  Statement statement;
  std::string& text = statement.text;
  text.assign(line);
  // The line must end in that blank, or the last word would lose a character here.
  if (!text.empty()) text.pop_back();  // the blank after the last word
  for (char& c : text) {
    // Text after the comment mark keeps its punctuation, which shows in the reports.
    if (c == '*' || c == ';') break;
    if (is_punctuation(c)) c = ' ';
  }

  Reader reader(statement);
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (!reader.word(text.substr(at, end - at))) break;
    at = end;
  }

  // Also reached after a bad time, so "on 100 off 2500" gets both reports.
  if (statement.units == 0 && statement.pair_count != 0) {
    reader.report("No units specified, no events downloaded.");
    statement.result = 1;
  }
  return statement;
}

// Moves the pair times on as it sends, so a second call with the same statement would send later
// times.
int send_statement(Statement& statement, int first_slot) {
  int result = statement.result;
  if (statement.units == 0) return result;
  const int sendings = statement.repeat ? 2 : 1;
  int slot = first_slot;
  bool first = true;
  for (int i = 0; i < statement.pair_count; ++i) {
    EventPair& pair = statement.pairs[i];
    for (int k = 0; k < sendings; ++k) {
      // The caller has already taken first_slot; each later sending takes its own.
      if (!first) slot = x10::take_free_slot();
      first = false;
      if (slot >= x10::kSlotCount) {
        pc::printf("Event not sent.  Event storage exhausted.\n");
        result = 2;
        // Going on instead of stopping gives every sending left over its own message.
        continue;
      }
      // Announced before the exchange and left out for the last sending. The slot in hand is
      // already taken, so the lambda asks about the one after it.
      if (k + 1 < sendings || i + 1 < statement.pair_count)
        x10::request_follows(
            [] { return x10::next_free_slot() < x10::kSlotCount; });
      if (x10::download_timer_event(slot, statement.mode, statement.days,
                                    pair.hour, pair.minute, statement.units,
                                    statement.house, statement.level,
                                    pair.function) != 1) {
        pc::printf(" *** %s\n *** Event download failed, event number = %d\n",
                   statement.text.c_str(), slot);
        return 3;
      }
      pc::printf("\nEvent %d sent.", slot + 1);
      int hour = pair.hour, minute = pair.minute;
      // A repeat goes one minute later, with 23:59 wrapping to 0:00.
      x10::add_time(0, 1, hour, minute);
      pair.hour = static_cast<int16_t>(hour);
      pair.minute = static_cast<int16_t>(minute);
    }
  }
  return result;
}

int telmiras_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "telmiras", kVersion, print_help,
                           x10::NoArguments::help))
    return 0;

  int port = 0;
  int first = x10::read_options(args, "TELMIRAS", port);
  if (first < 0) return 1;
  x10::warn_late_options(
      args, static_cast<std::size_t>(first) + 1,
      "after the event's first word is read as a word of the event");
  std::string line;
  for (std::size_t next = static_cast<std::size_t>(first); next < args.size();
       ++next)
    line += args[next] + ' ';

  x10::open_link(port, 0, x10::kReplyTimeout);
  pc::printf("Please wait, locating available event addresses.\n");
  int exit_code = 0;
  int hours = 0, minutes = 0, day = 0;
  x10::reset_free_slots();
  // Read first (it prints nothing) to know whether an event follows the table.
  Statement statement = read_statement(line);
  x10::request_follows();  // the table
  // The time read is not used below; a negative result ends the run before the table is requested.
  if (x10::read_cp290_clock(hours, minutes, day) < 0) {
    pc::printf("** Failure to communicate with X10.\n");
    exit_code = 3;
  } else if (x10::scan_event_table(statement.units != 0 &&
                                   statement.pair_count > 0) < 0) {
    pc::printf(
        "** No event(s) sent.  Failure to upload event address information.\n");
    exit_code = 3;
  } else {
    // A full table has already failed in the scan, so there is a slot to take here.
    int first_slot = x10::take_free_slot();
    pc::printf("Sending timer event(s).");
    // Held back until the scan has succeeded, so a failed exchange prints none of the reports.
    pc::write(statement.reports);
    exit_code = send_statement(statement, first_slot);
    say_what_was_sent(statement);
  }
  // All three branches meet here; the early returns above come before the link is opened.
  x10::close_link();
  return exit_code;
}

}  // namespace telmiras
