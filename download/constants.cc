#include "download/constants.h"

#include <cstdio>
#include <ctime>

#include "download/time_values.h"
#include "link/clock_ops.h"
#include "link/clock_text.h"
#include "link/date_text.h"
#include "pc/pc.h"

namespace korvand {

namespace {

void define(MacroTable& table, const char* name, const char* text) {
  macro_insert(table, name);
  macro_append(table, name, text);
}

}  // namespace

int define_builtin_constants(MacroTable& table, int* base_house) {
  return define_box_constants(table, define_pc_constants(table), base_house);
}

std::tm define_pc_constants(MacroTable& table) {
  // One reading of the PC clock for all three PC constants and the seed.
  std::tm now = pc::local_time(pc::time_seconds());

  char dosdate[16];
  char dostime[16];
  std::snprintf(dosdate, sizeof dosdate, "%02d/%02d/%02d",
                (now.tm_mon + 1) % 100, now.tm_mday % 100,
                ((now.tm_year + 1900) % 100 + 100) % 100);
  std::snprintf(dostime, sizeof dostime, "%02d:%02d", now.tm_hour % 100,
                now.tm_min % 100);
  const char* dosday = x10::weekday_abbreviation(now.tm_wday);

  define(table, "dosdate", dosdate);
  define(table, "dosday", dosday);
  define(table, "dostime", dostime);
  return now;
}

int define_box_constants(MacroTable& table, const std::tm& now,
                         int* base_house) {
  int hours = 0;
  int minutes = 0;
  int day = 0;
  if (x10::read_cp290_clock(hours, minutes, day, base_house) < 0) return -1;

  define(table, "x10day", x10::day_name(day, 3));
  define(table, "quendal", x10::format_time(hours, minutes));

  unsigned sum = 500u * unsigned(now.tm_sec) + unsigned(now.tm_min) +
                 3u * unsigned(now.tm_mday) + 13u * unsigned(now.tm_wday) +
                 unsigned(now.tm_yday) + unsigned(minutes) + unsigned(hours);
  seed_random(static_cast<uint16_t>(sum & 0xFFFF));
  return 0;
}

}  // namespace korvand
