// The three clocks: the host's, a fake one started at a given local time,
// and a virtual one that moves only when idle() advances it.
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "pc/clocks.h"

namespace pc {
namespace {

static_assert(sizeof(time_t) >= 8, "a time_t that ends in 2038");

int64_t host_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t host_wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The wall time (ms) that has the given local time of day on the date of
// wall_ms; -1 when mktime cannot represent it.
int64_t with_time_of_day(int64_t wall_ms, int hours, int minutes, int seconds,
                         int hundredths) {
  time_t now = static_cast<time_t>(wall_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return -1;
  tm.tm_hour = hours;
  tm.tm_min = minutes;
  tm.tm_sec = seconds;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return -1;
  return static_cast<int64_t>(t) * 1000 + hundredths * 10;
}

class RealClock : public Clock {
 public:
  int64_t monotonic_ms() override { return host_monotonic_ms(); }
  int64_t wall_ms() override { return host_wall_ms(); }
  bool sets_host_clock() const override { return true; }
  int set_time_of_day(int hours, int minutes, int seconds,
                      int hundredths) override {
    int64_t target =
        with_time_of_day(host_wall_ms(), hours, minutes, seconds, hundredths);
    if (target < 0) return -1;
    // The one place that sets the host clock; never reached with a fake or
    // virtual clock. Without the privilege (EPERM) the call is refused.
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target / 1000);
    ts.tv_nsec = static_cast<long>(target % 1000) * 1000000;
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : -1;
  }
};

// Wall time = base + offset, where base runs (fake) or stands (virtual).
class OffsetClock : public Clock {
 public:
  int64_t wall_ms() override { return monotonic_ms() + offset_ms_; }
  int set_time_of_day(int hours, int minutes, int seconds,
                      int hundredths) override {
    int64_t target =
        with_time_of_day(wall_ms(), hours, minutes, seconds, hundredths);
    if (target < 0) return -1;
    offset_ms_ = target - monotonic_ms();
    return 0;
  }

 protected:
  int64_t offset_ms_ = 0;
};

class FakeClock : public OffsetClock {
 public:
  explicit FakeClock(int64_t start_wall_seconds) {
    offset_ms_ = start_wall_seconds * 1000 - host_monotonic_ms();
  }
  int64_t monotonic_ms() override { return host_monotonic_ms(); }
};

class VirtualClock : public OffsetClock {
 public:
  explicit VirtualClock(int64_t start_wall_seconds) {
    offset_ms_ = start_wall_seconds * 1000 - now_ms_;
  }
  int64_t monotonic_ms() override { return now_ms_; }
  bool is_virtual() const override { return true; }
  void advance_to(int64_t monotonic) override {
    if (monotonic > now_ms_) now_ms_ = monotonic;
  }

 private:
  // Away from 0 so that "deadline minus a few seconds" stays positive.
  int64_t now_ms_ = 1000000;
};

}  // namespace

std::unique_ptr<Clock> make_real_clock() {
  return std::make_unique<RealClock>();
}

std::unique_ptr<Clock> make_fake_clock(int64_t start_wall_seconds) {
  return std::make_unique<FakeClock>(start_wall_seconds);
}

std::unique_ptr<Clock> make_virtual_clock(int64_t start_wall_seconds) {
  return std::make_unique<VirtualClock>(start_wall_seconds);
}

int64_t parse_local_time(const char* text) {
  if (!text) return -1;
  int year, month, day, hour, minute, second, used = -1;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour,
                  &minute, &second, &used) != 6 ||
      used < 0 || text[used] != '\0')
    return -1;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 ||
      second < 0)
    return -1;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime normalises 31 February into March: refuse dates that moved.
  if (t == static_cast<time_t>(-1) || tm.tm_mday != day ||
      tm.tm_mon != month - 1)
    return -1;
  return static_cast<int64_t>(t);
}

std::unique_ptr<Clock> clock_from_environment(std::string& complaint) {
  complaint.clear();
  if (const char* fake = std::getenv("X10_FAKE_TIME")) {
    int64_t start = parse_local_time(fake);
    if (start >= 0) return make_fake_clock(start);
    complaint = std::string("X10_FAKE_TIME '") + fake +
                "' is not of the form YYYY-MM-DD hh:mm:ss; using the real "
                "clock";
  }
  return make_real_clock();
}

}  // namespace pc
