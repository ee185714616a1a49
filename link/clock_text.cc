#include "link/clock_text.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "link/words.h"

namespace x10 {
namespace {

const char* const kDisplayNames[7] = {"Monday",   "Tuesday", "Wednesday",
                                      "Thursday", "Friday",  "Saturday",
                                      "Sunday"};
const char* const kShortNames[7] = {"mon", "tue", "wed", "thu",
                                    "fri", "sat", "sun"};

}  // namespace

bool time_valid(int hours, int minutes) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59;
}

int parse_time(char* text, int& hours, int& minutes) {
  char* colon = std::strchr(text, ':');
  if (colon != nullptr && std::strlen(colon + 1) == 2) {
    std::memmove(colon, colon + 1, 3);  // two characters and the terminator
  }
  std::size_t length = std::strlen(text);
  if (length == 3) {
    hours = text[0] - '0';
    minutes = (text[1] - '0') * 10 + (text[2] - '0');
  } else if (length == 4) {
    hours = (text[0] - '0') * 10 + (text[1] - '0');
    minutes = (text[2] - '0') * 10 + (text[3] - '0');
  } else {
    return 0;
  }
  return time_valid(hours, minutes) ? 1 : 0;
}

void add_time(int add_hours, int add_minutes, int& hours, int& minutes) {
  // The carry and wrap loops, done by division so huge values cost no time.
  long long h = static_cast<long long>(hours) + add_hours;
  long long m = static_cast<long long>(minutes) + add_minutes;
  if (m > 59) {
    h += m / 60;
    m %= 60;
  } else if (m < 0) {
    long long borrow = (-m + 59) / 60;
    h -= borrow;
    m += borrow * 60;
  }
  if (h > 23) {
    h %= 24;
  } else if (h < 0) {
    h += ((-h + 23) / 24) * 24;
  }
  hours = static_cast<int>(h);
  minutes = static_cast<int>(m);
}

int parse_day_name(const char* text) {
  for (int i = 0; i < 7; ++i) {
    if (words_equal(text, kShortNames[i]) ||
        words_equal(text, kDisplayNames[i]))
      return 1 << i;
  }
  return 0;
}

const char* day_name(int day, int length) {
  static char buffer[16];
  const char* name = "??????";
  for (int i = 0; i < 7; ++i) {
    if (day == (1 << i)) name = kDisplayNames[i];
  }
  std::size_t n = std::strlen(name);
  if (length > 0 && static_cast<std::size_t>(length) < n)
    n = static_cast<std::size_t>(length);
  if (n > sizeof buffer - 1) n = sizeof buffer - 1;
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  return buffer;
}

const char* format_time(int hours, int minutes) {
  static char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%d:%s%d", hours < 10 ? "0" : "",
                hours, minutes < 10 ? "0" : "", minutes);
  return buffer;
}

}  // namespace x10
