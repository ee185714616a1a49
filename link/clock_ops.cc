#include "link/clock_ops.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "link/clock_text.h"
#include "link/console.h"
#include "link/cp290.h"
#include "link/date_text.h"
#include "link/link.h"
#include "pc/pc.h"

namespace x10 {
namespace {

constexpr std::size_t kLineSize = 80;
constexpr int kInvalidValue = 61;
// Between readings of the PC clock while waiting for second 0.
constexpr int64_t kSecondPollMs = 50;
// A running box clock turns its minute within 60 s of the first reading; the
// readings come 1 to 2 s apart. Past this the box's clock has stopped.
constexpr int64_t kMinuteChangeLimitSeconds = 65;

// One answer at a prompt into an 80-byte buffer; the rest of a longer line is
// dropped. The end of standard input reads as an empty line and is remembered
// so that a prompt that would repeat on it gives up instead.
struct PromptInput {
  char line[kLineSize];
  bool ended = false;

  void read() {
    line[0] = '\0';
    if (ended || !pc::dos_read_line(line, sizeof line)) {
      line[0] = '\0';
      ended = true;
    }
  }
};

int checksum3(int a, int b, int c) {
  return ((a & 0xFF) + (b & 0xFF) + (c & 0xFF)) & 0xFF;
}

// Request 2 with minutes, hours and day; the outcome of the sync is the
// caller's to judge, so it is returned apart from the status.
void send_set_clock(int hours, int minutes, int day) {
  send_request(kSetClock);
  send_byte(minutes);
  send_byte(hours);
  send_byte(day);
  send_byte(checksum3(minutes, hours, day));
}

bool status_accepted(int status) { return status == 0 || status == 1; }

// What follows the sync of request 4's reply: the status byte, minutes,
// hours, day bit, base house code byte and the checksum of those four.
struct ClockFrame {
  int data[4] = {-1, -1, -1, -1};
  int checksum = -1;

  bool operator==(const ClockFrame&) const = default;
  bool summed() const {
    return checksum == ((data[0] + data[1] + data[2] + data[3]) & 0xFF);
  }
  bool is_clock() const {
    const int day = data[2];
    return time_valid(data[1], data[0]) && day >= 1 && day <= 64 &&
           (day & (day - 1)) == 0;
  }
};

// false when a byte did not come: a reply that stops costs one reply
// timeout, not one per missing byte.
bool read_clock_frame(ClockFrame& frame) {
  if (receive_byte() == -1) return false;  // status, not judged
  for (int& byte : frame.data) {
    byte = receive_byte();
    if (byte == -1) return false;
  }
  frame.checksum = receive_byte();
  return frame.checksum != -1;
}

// When two frames came, the one that is the clock, or null when that
// cannot be told (two different clocks, or neither).
const ClockFrame* clock_of_two(const ClockFrame& reply,
                               const ClockFrame& next) {
  if (reply == next || reply.is_clock() != next.is_clock())
    return reply.is_clock() ? &reply : &next;
  return nullptr;
}

// The look behind a clock reply, judged after the caller went on: a frame
// behind it is read and judged as read_cp290_clock does at once. The reply
// holds a clock, so a frame told leaves the reading as it was.
void judge_clock_behind(const ClockFrame& reply,
                        const std::function<void()>& on_failed) {
  ClockFrame next;
  const bool read = wait_for_sync() && read_clock_frame(next) && next.summed();
  const bool told = read && clock_of_two(reply, next);
  if (read && reply_has_ended(told) && told) return;
  pc::end_console_hold(false);
  on_failed();
}

}  // namespace

void clock_look_may_run_on(std::function<void()> on_failed) {
  link_state.clock_on_failed = std::move(on_failed);
}

int read_cp290_clock(int& hours, int& minutes, int& day, int* base_house) {
  std::function<void()> on_failed = std::move(link_state.clock_on_failed);
  link_state.clock_on_failed = nullptr;
  send_request(kReadClock);
  if (!wait_for_sync()) return -1;
  ClockFrame reply;
  bool whole = read_clock_frame(reply);
  auto take = [&](const ClockFrame& frame) {
    minutes = frame.data[0];
    hours = frame.data[1];
    day = frame.data[2];
    if (base_house) *base_house = frame.data[3];
    return frame.checksum;
  };
  take(reply);
  if (link_state.test_run) return reply.checksum;
  if (!whole || !reply.summed()) return -1;
  if (on_failed && reply.is_clock() &&
      reply_look_runs_on_held(
          [reply, on_failed](int) { judge_clock_behind(reply, on_failed); }))
    return reply.checksum;
  // A reply that is summed right is the clock, whatever it holds (a box that
  // lost its clock reads day 0 or hour 25). One that holds no clock may
  // also be a report sent in the reply's place, the clock still to come: a
  // reply timeout tells.
  if (reply.is_clock() ? reply_has_ended(true)
                       : reply_has_ended(false, link_state.reply_timeout * 1000))
    return reply.checksum;

  // Another frame came behind: one of the two is a report that shared
  // the reply's wait (or a stale reply), shaped like the reply and summed
  // the same way. When only one of them is a clock, that one is the reply;
  // when two different ones both are, or neither is, which it was cannot be
  // told.
  ClockFrame next;
  if (!wait_for_sync() || !read_clock_frame(next) || !next.summed()) return -1;
  const ClockFrame* clock = clock_of_two(reply, next);
  const bool told = clock != nullptr;
  // Taken before the look, so that a condition on what follows sees it.
  const int result = told ? take(*clock) : -1;
  if (!reply_has_ended(told)) return -1;
  return result;
}

int change_cp290_clock() {
  int hours = 0, minutes = 0, day = 0;
  if (read_cp290_clock(hours, minutes, day) < 0) return -1;
  pc::printf("Current Powerhouse time is %s\n", format_time(hours, minutes));

  PromptInput input;
  bool changed = false;
  do {
    pc::printf("Enter new time: ");
    input.read();
    if (input.line[0] != '\0') {
      changed = true;
      if (!parse_time(input.line, hours, minutes))
        hours = minutes = kInvalidValue;
    } else if (input.ended && !time_valid(hours, minutes)) {
      return -1;  // no valid time and nobody left to type one
    }
  } while (!time_valid(hours, minutes));

  pc::printf("\nCurrent Powerhouse day is %s\n", day_name(day, 0));
  const int day_read = day;
  for (;;) {
    pc::printf("Enter new day: ");
    input.read();
    if (input.line[0] == '\0') {
      // An empty line keeps the day read from the box, also after an
      // invalid entry (which must not send day 0).
      if (day == 0) day = day_read;
      break;
    }
    changed = true;
    day = parse_day_name(input.line);
    if (day != 0) break;
  }

  if (!changed) return 0;
  send_set_clock(hours, minutes, day);
  wait_for_sync();
  return status_accepted(read_reply_status()) ? 0 : -1;
}

int set_cp290_clock_from_dos(int sync) {
  int previous_second = 61;
  std::string text;
  std::tm tm{};
  int day = 0;
  for (;;) {
    int64_t seconds = pc::time_seconds();
    tm = pc::local_time(seconds);
    text = date_text(tm);
    day = parse_day_name(weekday_abbreviation(tm.tm_wday));
    if (sync && tm.tm_sec != previous_second) {
      pc::printf("Time is %s\n", text.c_str());
      previous_second = tm.tm_sec;
    }
    if (!sync || tm.tm_sec == 0) break;
    pc::idle(pc::monotonic_ms() + kSecondPollMs);
  }
  if (sync) pc::printf("Synchronized.\n");
  pc::printf("Setting Powerhouse time to %s\n", text.c_str());
  send_set_clock(tm.tm_hour, tm.tm_min, day);
  if (!wait_for_sync()) return -1;
  return status_accepted(read_reply_status()) ? 0 : -1;
}

int set_dos_clock_from_cp290(int sync) {
  int previous_minute = 61;
  bool pause = false;
  bool first_pass = true;
  int hours = 0, minutes = 0, day = 0;
  const int64_t give_up = pc::monotonic_seconds() + kMinuteChangeLimitSeconds;
  for (;;) {
    // The pause runs from the request on, so that the look behind the reply
    // is part of it: with sync the box is read every one to two seconds.
    const int64_t pause_end = delay_end(1);
    if (read_cp290_clock(hours, minutes, day) < 0) return -1;
    if (first_pass && sync) {
      previous_minute = minutes;
      pause = true;
    }
    first_pass = false;
    pc::printf("Setting DOS time to %s\n", format_time(hours, minutes));
    if (pause) delay_until(pause_end);
    // Without sync one reading is all: a box reporting minute 61 must not
    // match the "no previous minute" value and be read for ever.
    if (!sync || minutes != previous_minute) break;
    // A test run reads 01:01 for ever: the minute never changes, so one
    // reading is all there is.
    if (link_state.test_run) break;
    if (pc::monotonic_seconds() > give_up)
      return -1;  // the minute never turned
  }
  if (link_state.test_run) return minutes;
  int result = set_dos_time(hours, minutes);
  if (result == 0) return 0;
  pc::printf("** DOS error setting time.\n");
  return result > 0 ? result : 1;
}

int set_dos_time(int hours, int minutes) {
  pc::cli();
  int result = pc::dos_set_time(hours, minutes, 0, 2);
  pc::sti();
  return result;
}

}  // namespace x10
