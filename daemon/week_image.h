// The box's week as Home Assistant's image entity shows it: cp290week's own
// chart (week/) of the daemon's copy of the box's table, from today, with
// the units named as the configuration names them, as one SVG document.
// Drawn again only when the copy's events or the day have changed. No I/O;
// the time is the caller's.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/bridge_config.h"
#include "daemon/box_schedule.h"
#include "week/week_chart.h"

namespace cp290d {

// The copy's events as the chart reads them on now's date. A today or
// tomorrow event whose day the daemon saw (it passed through to the box)
// is drawn on that day, and left out once the day has gone; one read from
// the box is drawn as cp290week draws it, today or tomorrow.
std::vector<week::SlotEvent> week_events(const BoxSchedule& schedule,
                                         const struct tm& now);

class WeekImage {
 public:
  explicit WeekImage(const std::vector<UnitConfig>& units);

  // The SVG of the week from now's day into svg: true when drawn, false
  // (svg untouched) when neither the events nor the day differ from the
  // last drawing's, unless again.
  bool draw(const BoxSchedule& schedule, const struct tm& now, bool again,
            std::string& svg);
  // When the week is to be drawn again: the local midnight after the
  // last call's now, in seconds since the epoch; -1 before the first.
  int64_t redraw_at() const { return redraw_at_; }

 private:
  std::vector<week::UnitName> names_;
  std::vector<uint8_t> drawn_;  // the last drawing's slots and records
  int64_t day_ = -1;            // its day number
  int64_t redraw_at_ = -1;
};

}  // namespace cp290d
