/*
 * Turns a latitude and longitude into hh:mm sunrise and sunset texts for the PC's current date.
 * set_sun_coordinate takes one number per call and, once both are nonzero, has sun_time compute
 * each text through format_sun_time and stores it as a macro. The texts live in two static
 * buffers, so a returned pointer keeps its text only until the next call that writes the same
 * buffer.
 */
#include "download/sun_times.h"

#include <cmath>
#include <cstdio>

#include "download/line_error.h"
#include "link/decimal.h"
#include "pc/pc.h"

namespace korvand {

namespace {

constexpr double kWeekAngle = 0.12083038461538462;  // 6.28318 / 52
constexpr double kDegreesPerRadian = 57.2958;
constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                      181, 212, 243, 273, 304, 334};

double rad(double degrees) { return degrees / kDegreesPerRadian; }

char sun_buffer[16];
char format_buffer[16];

}  // namespace

const char* format_sun_time(double hours, int offset) {
  // Only 0..24 hours is meaningful. Near the polar limits a computed value
  // can fall below zero (a sunset before noon): it is then written as the
  // clock time it stands for, offset included and wrapped into the day
  // (-0.5 with offset 12 gives 11:30, with offset 0 gives 23:30), so the
  // text keeps its five-character hh:mm shape.
  double x = std::isfinite(hours) ? hours : 0;
  bool wrapped = false;
  if (x < 0) {
    // fmod keeps the sign, so the remainder is above -24 and adding one day is enough when the
    // offset leaves it negative.
    x = std::fmod(x, 24.0) + offset;
    if (x < 0) x += 24;
    wrapped = true;
  } else if (x >= 25) {
    x = 12 + std::fmod(x, 12.0);  // same face of the clock, in range
  }
  int h = static_cast<int>(x);
  // Rounds to the nearest minute: 5.0839 gives (50.34 + 5) / 10, cut to 5. A fraction of 0.9999
  // gives 60, hence the carry below.
  int m = static_cast<int>(((x - h) * 600 + 5) / 10);
  if (m >= 60) {
    m -= 60;
    h += 1;
  }
  if (wrapped) {
    h %= 24;
  } else {
    if (h > 12) h -= 12;
    h += offset;
  }
  std::snprintf(format_buffer, sizeof format_buffer, "%02d:%02d", h % 100, m);
  return format_buffer;
}

const char* sun_time(int latitude, int longitude, char selector) {
  std::tm now = pc::local_time(pc::time_seconds());
  int month = now.tm_mon;
  if (month < 0 || month > 11) month = 0;
  int day = now.tm_mday;

  // Longitude 78 falls in zone 75 and gets a correction of 3 / 15 = 0.2 hours; 209 falls in zone
  // 210 and gets -1 / 15.
  int zone = ((longitude + 6) / 15) * 15;
  double correction = (longitude - zone) / 15.0;

  // Whole weeks, leap day ignored: June 21 is (151 + 21) / 7 = 24, and neighbouring days in the
  // same week share their times.
  int week = (kDaysBeforeMonth[month] + day) / 7;
  double g = kWeekAngle * week;

  double declination = 0.4560001 - 22.195 * std::cos(g) -
                       0.43 * std::cos(2 * g) - 0.156 * std::cos(3 * g) +
                       3.83 * std::sin(g) + 0.06 * std::sin(2 * g) -
                       0.082 * std::sin(3 * g);
  double equation = 0.008 + 0.51 * std::cos(g) - 3.197 * std::cos(2 * g) -
                    0.106 * std::cos(3 * g) - 0.15 * std::cos(4 * g) -
                    7.317001 * std::sin(g) - 9.471001 * std::sin(2 * g) -
                    0.391 * std::sin(3 * g) - 0.242 * std::sin(4 * g);

  // At 1 or more the sun does not cross the horizon that day. Leaving here also keeps 1 - x * x
  // above zero for the square root below.
  double x = std::sin(rad(declination)) / std::cos(rad(latitude));
  if (std::fabs(x) >= 1) {
    pc::write("** Unable to calculate Sunrise and Sunset times.\n");
    std::snprintf(sun_buffer, sizeof sun_buffer, "NO:SUN");
    return sun_buffer;
  }
  double h = 90 - kDegreesPerRadian * std::atan(x / std::sqrt(1 - x * x));
  double v = std::sin(rad(h)) / std::cos(rad(declination));
  double t;
  if (std::fabs(v) >= 1) {
    t = 6;
  } else {
    t = (kDegreesPerRadian / 15) * std::atan(v / std::sqrt(1 - v * v));
  }
  // The arcsine never passes 6 hours, so the season and hemisphere decide whether the time is
  // mirrored to the other side of 6. South latitudes come as 360 minus the degrees, hence above
  // 90.
  if (declination < 0 && latitude < 90) t = 12 - t;
  if (declination > 0 && latitude > 90) t = 12 - t;

  const char* text;
  if (selector == 's' || selector == 'S') {
    // Sunset counts from noon. For 35, 78 on June 21, sunrise is 4.87 + 0.21 = 5.08 (05:05) and
    // sunset 12 - 4.87 + 0.21 = 7.34 (19:20).
    t = 12 - t;
    text = format_sun_time(t + correction - equation / 60, 12);
  } else {
    text = format_sun_time(t + correction - equation / 60, 0);
  }
  std::snprintf(sun_buffer, sizeof sun_buffer, "%s", text);
  return sun_buffer;
}

void set_sun_coordinate(Coordinate which, int16_t& latitude, int16_t& longitude,
                        MacroTable& table, const char* line,
                        const char* token) {
  // Zero stands for not given, so either coordinate can still be replaced until both are nonzero.
  if (latitude != 0 && longitude != 0) {
    report_line_error(line, "Statement ignored.  Sun times already defined. ",
                      token);
    return;
  }
  // Digits only: a token that does not begin with one reads as 0.
  int16_t value = 0;
  if (token && *token >= '0' && *token <= '9') value = x10::read_decimal(token);
  if (which == Coordinate::latitude) {
    latitude = value;
  } else {
    longitude = value;
  }
  if (latitude != 0 && longitude != 0) {
    macro_insert(table, "sunrise");
    macro_append(table, "sunrise", sun_time(latitude, longitude, 'r'));
    macro_insert(table, "sunset");
    macro_append(table, "sunset", sun_time(latitude, longitude, 's'));
  }
}

}  // namespace korvand
