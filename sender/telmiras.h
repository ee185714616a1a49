// TELMIRAS: sends the timer events of one event statement, given on its
// command line in a cut-down form of KORVAND's event language, into the
// CP290's free event slots, lowest first, leaving the stored events alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/cp290.h"

namespace telmiras {

constexpr const char* kVersion = "3.00";
constexpr int kMaxPairs = 15;  // times per statement that are sent

struct EventPair {
  int16_t function = 0;
  int16_t hour = 0;
  int16_t minute = 0;
};

// One statement as read, with what reading it printed.
struct Statement {
  int16_t house = 0;  // A
  x10::UnitMask units = 0;
  int16_t level = 0;
  int16_t days = 0;
  int16_t mode = x10::kNormal;
  bool repeat = false;
  // pairs[pair_count] takes a time still awaited, and any time past the
  // fifteenth, which is never sent.
  EventPair pairs[kMaxPairs + 1];
  int16_t pair_count = 0;
  int16_t result = 0;    // 1 when times were given but no unit
  std::string text;      // the event line as the reports show it
  std::string reports;   // the reports, in the order made
  std::string bad_time;  // the word that was no time and ended the statement
};

// Reads the statement in line, the command-line words each followed by one
// blank. Touches neither the link nor the output.
Statement read_statement(std::string_view line);

// Sends the statement's events, the first into first_slot and each later
// one into the next free slot. Prints "Event N sent." per event. Result: 0,
// 2 when an event found no free slot, 3 when the CP290 refused one.
int send_statement(Statement& statement, int first_slot);

// args without the program name. Exit code: 0 sent (or help), 1 command-line
// error or no unit for the times, 2 no free slot for an event, 3 a failed
// exchange with the CP290. A Control-Break quit ends it through pc::dos_exit.
int telmiras_run(const std::vector<std::string>& args);

}  // namespace telmiras
