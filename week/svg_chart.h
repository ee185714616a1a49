// The week as one self-contained SVG document: no script, no font or file
// of its own beyond the text, a hover title on every mark. A block per row
// (its label, then a lane per day on a 24-hour axis), a legend and the
// events that never fire. Whole pixels throughout, so a test can find a
// mark's place in a screenshot.
#pragma once

#include <string>

#include "week/week_chart.h"

namespace week {

constexpr int kSvgWidth = 720;
constexpr int kChartLeft = 56;  // x of 00:00
constexpr int kHourWidth = 27;  // 24 hours: 648 pixels
constexpr int kLaneHeight = 16;

// x of a minute of the day (0..1440).
constexpr int svg_x(int minute_of_day) {
  return kChartLeft + minute_of_day * kHourWidth / 60;
}
// Top of the lane of day (0..6) in row (0 the first).
int svg_lane_top(int row, int day);
int svg_height(const WeekChart& chart);

std::string svg_chart(const WeekChart& chart);

// Text as SVG and XML carry it: & < > " escaped, control bytes dropped,
// each byte that is not UTF-8 a "?".
std::string xml_text(const std::string& text);

}  // namespace week
