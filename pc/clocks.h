// The clocks behind the stand-in PC: the host's own, a fake one started at a
// given time (X10_FAKE_TIME) and a virtual one for tests, as one interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// The PC clock (wall time, settable through DOS) and a monotonic clock for
// deadlines, from one source.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t monotonic_ms() = 0;
  virtual int64_t wall_ms() = 0;  // milliseconds since the epoch
  // DOS set time: keeps the date, sets the local time of day. 0 accepted.
  virtual int set_time_of_day(int hours, int minutes, int seconds,
                              int hundredths) = 0;
  // True for a clock whose time only moves by advance_to (the virtual clock).
  virtual bool is_virtual() const { return false; }
  // True for the host's own clock, whose setting changes the host clock.
  virtual bool sets_host_clock() const { return false; }
  virtual void advance_to(int64_t /*monotonic_ms*/) {}
};

// The host's clocks; setting the time sets the host clock (needs root).
std::unique_ptr<Clock> make_real_clock();
// Starts at the given local time and runs at real speed; setting the time
// moves only this clock. Used for X10_FAKE_TIME.
std::unique_ptr<Clock> make_fake_clock(int64_t start_wall_seconds);
// Starts at the given local time and stands still until advanced; idle()
// jumps it to the next thing that can happen.
std::unique_ptr<Clock> make_virtual_clock(int64_t start_wall_seconds);
// "YYYY-MM-DD hh:mm:ss" local time to seconds since the epoch; -1 if malformed.
int64_t parse_local_time(const char* text);
// The clock a program runs on: a fake one from X10_FAKE_TIME when it holds
// a time, else the host's. complaint: "" or, for a value that is no time,
// the line that says so (the caller writes it where its messages go).
std::unique_ptr<Clock> clock_from_environment(std::string& complaint);

}  // namespace pc
