// The week for a terminal, 80 columns wide: a framed block per row, a line
// per day, 72 cells of 20 minutes. Frames and marks are code page 437
// glyphs written as UTF-8, or plain ASCII for a terminal that is not UTF-8;
// names and titles pass as they are.
#pragma once

#include <string>

#include "week/week_chart.h"

namespace week {

constexpr int kTextColumns = 80;
constexpr int kCellMinutes = 20;

enum class Glyphs { utf8, ascii };

std::string text_chart(const WeekChart& chart, Glyphs glyphs);

}  // namespace week
