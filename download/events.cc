#include "download/events.h"

#include <cstring>

#include "link/free_slots.h"
#include "download/line_error.h"
#include "download/run_state.h"
#include "download/update.h"
#include "link/clock_text.h"
#include "link/console.h"
#include "link/decimal.h"
#include "link/link.h"
#include "link/words.h"
#include "pc/pc.h"

namespace korvand {
namespace {

constexpr std::size_t kTimeTextSize = 128;

void send_direct(const EventLine& line, const EventPair& pair,
                 const char* raw) {
  x10::send_direct_command(pair.function, run_state.current_house_code,
                           line.units, line.level);
  if (progress_marks()) pc::write_cp437("\xF7");
  if (x10::await_direct_reply(1) != 1) {
    report_line_error(raw, "Unexpected reply from a direct command.", "");
    x10::delay_seconds(3);
  } else if (debug_output()) {
    pc::printf(" Direct command successful.\n");
  }
  x10::set_reply_timeout(x10::kReplyTimeout);
}

// Whether the next sending gets a slot, and so goes out as a request.
bool next_event_has_room() {
  int next =
      run_state.append_mode ? x10::next_free_slot() : run_state.event_count;
  return next < run_state.event_limit;
}

void event_failed(const char* processed, int number) {
  pc::printf("\n** %s\n** Event download failed, event number = %d\n",
             processed, number);
  run_state.download_failed = 1;
}

// One sending of a timer event; false when the run must end (3). more: the
// line has another sending after this one.
bool send_timer(const EventLine& line, EventPair& pair, const char* raw,
                const char* processed, bool more) {
  // The last line's event failed once the device had gone.
  if (run_state.link_lost) return false;
  // With a look behind the last reply still running, the request's preamble
  // goes out now and the look runs on under it, when the event is to go out
  // as the look stands (the verdict can only take a slot away).
  if (!run_state.update_mode && x10::look_running()) {
    int next =
        run_state.append_mode ? x10::peek_free_slot() : run_state.event_count;
    if (next < run_state.event_limit) x10::request_coming();
  }
  if (run_state.base_pending && !run_state.append_mode &&
      !run_state.update_mode) {
    x10::request_follows(next_event_has_room);
    if (!x10::download_base_house_code(run_state.base_house_code)) {
      pc::printf(
          "\n** Failed to download base housecode %c, - no events processed.\n",
          'A' + run_state.base_house_code);
      return false;
    }
  }
  run_state.base_pending = 0;
  if (run_state.append_mode)
    run_state.event_count = static_cast<int16_t>(x10::take_free_slot());
  if (debug_output()) {
    pc::printf(
        " Event %d, mode %d, day %Xx, hr %d min %d, units %Xx, house %c, level %d, cmd %d\n",
        run_state.event_count, line.mode, static_cast<unsigned>(line.days),
        pair.hour, pair.minute, static_cast<unsigned>(line.units),
        'A' + run_state.current_house_code, line.level, pair.function);
  }
  if (run_state.event_count >= run_state.event_limit) {
    report_line_error(raw, "No download possible, event storage exhausted.",
                      "");
    return true;
  }
  int number = run_state.event_count;
  run_state.event_count = static_cast<int16_t>(run_state.event_count + 1);
  const x10::TimerEvent event = x10::make_timer_event(
      line.mode, line.days, pair.hour, pair.minute, line.units,
      run_state.current_house_code, line.level, pair.function);
  int status = 1;
  if (run_state.update_mode) {
    hold_timer_event(number, event);
  } else if (more) {
    x10::request_follows(next_event_has_room);
    status = x10::download_timer_event(number, event);
  } else {
    // What follows the line is not known yet: the look behind an accepted
    // status goes on while the next line is read, and a status that then
    // does not stand fails the event as it would have here.
    x10::look_may_run_on([text = std::string(processed), number](int late) {
      event_failed(text.c_str(), number);
      if (late == -1 && x10::link_gone()) run_state.link_lost = 1;
    });
    status = x10::download_timer_event(number, event);
  }
  if (status != 1) {
    event_failed(processed, number);
    // With the device gone every later event would fail the same way.
    if (x10::link_gone()) return false;
  }
  int hour = pair.hour;
  int minute = pair.minute;
  x10::add_time(0, line.repeat_interval, hour, minute);
  pair.hour = static_cast<int16_t>(hour);
  pair.minute = static_cast<int16_t>(minute);
  return true;
}

}  // namespace

int function_code(const char* word) { return x10::function_word(word); }

int mode_code(const char* word) {
  if (x10::words_equal(word, "now")) return kModeNow;
  return x10::mode_word(word);
}

void start_pair(EventLine& line, int function) {
  // pair_count stays as it is until the time arrives, so a pair left without one is not sent. With
  // 31 pairs complete this writes the array's spare last element.
  line.pairs[line.pair_count] = EventPair{static_cast<int16_t>(function), 0, 0};
}

PairResult complete_pair(EventLine& line, const char* token) {
  // parse_time edits its text; the caller reports the token as written.
  char text[kTimeTextSize];
  std::strncpy(text, token, sizeof text - 1);
  // strncpy writes no terminator when the token fills the space it is given.
  text[sizeof text - 1] = '\0';
  int hour = 0;
  int minute = 0;
  if (!x10::parse_time(text, hour, minute)) return PairResult::invalid_time;
  if (line.pair_count >= kMaxPairs) return PairResult::line_full;
  EventPair& pair = line.pairs[line.pair_count];
  pair.hour = static_cast<int16_t>(hour);
  pair.minute = static_cast<int16_t>(minute);
  ++line.pair_count;
  return PairResult::complete;
}

void add_unit(EventLine& line, const char* token, const char* raw) {
  int unit = x10::read_decimal(token);
  if (unit < 1 || unit > 16) {
    report_line_error(raw, "Bad unit after 'UNITS'.  Unit value not set.",
                      token);
    return;
  }
  // Units add up over the tokens, and a unit named twice changes nothing.
  line.units = static_cast<x10::UnitMask>(line.units | x10::unit_bit(unit));
}

void set_level(EventLine& line, const char* token, const char* raw) {
  if (token[0] < '0' || token[0] > '9') {
    report_line_error(raw, "Bad value after 'LEVEL'.  Level not set.", token);
    return;
  }
  // Modulo 16 of the 16-bit value (32767 for a number past it).
  line.level = static_cast<int16_t>(x10::read_decimal(token) & 15);
}

void fill_line(EventLine& line) {
  if (run_state.event_count >= run_state.event_limit - 1) {
    line.repeat_count = 0;
    line.repeat_interval = 0;
    return;
  }
  int pairs = line.pair_count > 0 ? line.pair_count : 1;
  int count = (run_state.event_limit - 1 - run_state.event_count) / pairs;
  line.repeat_count = static_cast<int16_t>(count);
  line.repeat_interval =
      static_cast<int16_t>(count > 0 ? (1440 / count) / pairs : 0);
}

int download_event_line(EventLine& line, const char* raw,
                        const char* processed) {
  if (line.pair_count > 0 && line.units == 0) {
    report_line_error(raw, "No units specified, no events downloaded.", "");
  } else {
    for (int i = 0; i < line.pair_count; ++i) {
      EventPair& pair = line.pairs[i];
      // Starts at 0, so a pair goes out repeat_count + 1 times, all of them before the next pair.
      for (int k = 0; k <= line.repeat_count; ++k) {
        const bool more = k < line.repeat_count || i + 1 < line.pair_count;
        if (line.mode == kModeNow) {
          send_direct(line, pair, raw);
        } else if (!send_timer(line, pair, raw, processed, more)) {
          return 3;
        }
      }
    }
  }
  if (line.pair_count > 0 && debug_output()) pc::printf("\n");
  return 0;
}

void attach_download_trace() {
  x10::download_trace.step = [](x10::TraceStep step, int value) {
    switch (step) {
      case x10::TraceStep::base_house_code:
        if (debug_output())
          pc::printf(" Downloading base house code %c\n", 'A' + value);
        break;
      case x10::TraceStep::timer_event:
        if (debug_output()) {
          pc::printf(" Downloading event number %d\n", value);
        } else if (progress_marks()) {
          pc::write_cp437("\xFA");
        }
        break;
      case x10::TraceStep::table_slot:
        if (progress_marks()) pc::write_cp437("\xFA");
        break;
    }
  };
}

}  // namespace korvand
