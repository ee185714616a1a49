// The event record of one event-file line and its download: the pairs of
// function and time written on the line, with the units, level, mode, days
// and repetition that apply to all of them. At the end of the line the pairs
// become numbered timer events, or direct commands for mode now.
#pragma once

#include <cstdint>

#include "link/cp290.h"

namespace korvand {

constexpr int kMaxPairs = 31;
// Mode now is no CP290 mode byte: its pairs are sent as direct commands.
constexpr int16_t kModeNow = 0;

struct EventPair {
  int16_t function = 0;
  int16_t hour = 0;
  int16_t minute = 0;
};

struct EventLine {
  // pairs[pair_count] holds a pair still awaiting its time.
  EventPair pairs[kMaxPairs + 1];
  int16_t pair_count = 0;
  x10::UnitMask units = 0;
  int16_t level = 0;
  int16_t mode = x10::kNormal;
  int16_t days = 0;
  int16_t repeat_count = 0;
  int16_t repeat_interval = 1;

  void reset() { *this = EventLine(); }
};

// Word tables, compared without regard to case.
int function_code(const char* word);  // 2..6, or 0 when not a function word
int mode_code(const char* word);      // mode byte, kModeNow, or -1

// A function word starts a pair; its time comes with the next token.
void start_pair(EventLine& line, int function);

enum class PairResult { complete, invalid_time, line_full };
// The awaited pair's time. line_full: 31 pairs are complete, the pair is
// dropped. Reporting is the caller's.
PairResult complete_pair(EventLine& line, const char* token);

// Argument of units/unit and of level; reports bad values against raw.
void add_unit(EventLine& line, const char* token, const char* raw);
void set_level(EventLine& line, const char* token, const char* raw);
// Repetitions of the pairs so far that fill the room left below the limit.
void fill_line(EventLine& line);

// Sends the line's events. processed: the line after symbol processing, for
// the failed-download message. 0, or 3 when the base house code download
// failed (the run ends).
int download_event_line(EventLine& line, const char* raw,
                        const char* processed);

// The command set's steps shown as KORVAND shows them: with debug output a
// line for each base house code and timer event sent, otherwise (unless
// quiet) a progress mark for each timer event and each table entry read.
void attach_download_trace();

}  // namespace korvand
