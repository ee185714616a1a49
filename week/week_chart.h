// A week of what the box will switch, unit by unit: the intervals a unit is
// lit (from an ON or DIM to the next OFF or FADE), the single marks where no
// interval forms, and the events that can never fire. Built from timer
// events however they were found (an event file, the box); the renderers
// draw only this.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "wire/records.h"

namespace week {

constexpr int kDayMinutes = 24 * 60;
constexpr int kWeekMinutes = 7 * kDayMinutes;
// The unit of a row for a house's all-units events.
constexpr int kWholeHouse = 0;

// One timer event, as the box stores it, and where it came from: its slot,
// and the event file's line (0 when it came from the box).
struct SlotEvent {
  int slot = 0;
  wire::EventRecord event{};
  int line = 0;
};

struct UnitName {
  int house = 0;  // 0..15 for A..P
  int unit = 1;   // 1..16
  std::string name;
};

// A stretch of the week, in minutes from the first day's midnight; it never
// crosses the week's end (an interval past it is split and goes on at 0).
struct Span {
  int start = 0;
  int end = 0;  // after start; a mark's span is its minute
};

enum class MarkKind {
  lit,     // an interval: on (level -1) or dimmed to level 0..15
  single,  // a firing with no interval: its function alone
  // The hour in which a security event fires, at a minute of the box's
  // choice.
  shift,
  once,  // a today or tomorrow event: it fires only this once
};

struct Mark {
  MarkKind kind = MarkKind::single;
  Span span;
  int function = 0;          // the function that fired at the start
  int level = -1;            // lit: -1 full, 0 (bright) .. 15 (dim)
  bool whole_house = false;  // an all-units event of the house
  std::string title;         // slots, functions and times, for hover
};

struct Row {
  int house = 0;
  int unit = 1;       // kWholeHouse for a house seen only in all-units events
  std::string label;  // "J4" and the unit's name when it has one
  std::vector<Mark> marks;
};

struct WeekChart {
  std::string title;
  std::string day_labels[7];  // the first day shown, then the next six
  std::vector<Row> rows;
  // The events that never fire: one text each, its line or slot first.
  std::vector<std::string> never_fires;
  int event_count = 0;
};

// The chart of the events over the seven days from first_day (0 Monday ..
// 6 Sunday, the day bits' order): normal and security events on their days,
// a today event on the first day and a tomorrow event on the second. Rows
// are every unit an event addresses or names gives, by house then unit.
WeekChart build_week(const std::vector<SlotEvent>& events,
                     const std::vector<UnitName>& names, int first_day);

// "hh:mm" of a minute of the week.
std::string clock_text(int minute);

// A chart's title: "Week from Tue 05 Mar 1996: " and where its events came
// from; date: the first day shown (its year, month, day and weekday).
std::string chart_title(const struct tm& date, const std::string& source);
// The source of a chart of the box's own table.
constexpr const char* kStoredEvents = "the events stored in the Powerhouse";

}  // namespace week
