#include "daemon/week_image.h"

#include "base/civil_date.h"
#include "week/svg_chart.h"
#include "wire/protocol.h"

namespace cp290d {

std::vector<week::SlotEvent> week_events(const BoxSchedule& schedule,
                                         const struct tm& now) {
  const int64_t today = base::day_number(now);
  std::vector<week::SlotEvent> events;
  for (const BoxSchedule::Stored& s : schedule.stored()) {
    wire::EventRecord record = s.record;
    bool once =
        record.mode == wire::kToday || record.mode == wire::kTomorrow;
    if (once && s.fire_day >= 0) {
      // The chart puts a today event on its first day, a tomorrow event
      // on its second.
      if (s.fire_day == today)
        record.mode = wire::kToday;
      else if (s.fire_day == today + 1)
        record.mode = wire::kTomorrow;
      else
        continue;
    }
    events.push_back({s.slot, record, 0});
  }
  return events;
}

WeekImage::WeekImage(const std::vector<UnitConfig>& units) {
  for (const UnitConfig& unit : units)
    names_.push_back({unit.house, unit.unit, unit.name});
}

bool WeekImage::draw(const BoxSchedule& schedule, const struct tm& now,
                     bool again, std::string& svg) {
  std::vector<week::SlotEvent> events = week_events(schedule, now);
  std::vector<uint8_t> drawn;
  for (const week::SlotEvent& e : events) {
    drawn.push_back(uint8_t(e.slot));
    wire::RecordBytes bytes = wire::encode_record(e.event);
    drawn.insert(drawn.end(), bytes.begin(), bytes.end());
  }
  // From now, also when nothing is drawn: a clock set back or another
  // time zone moves it, and it never stands in the past.
  struct tm midnight = now;
  ++midnight.tm_mday;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  redraw_at_ = int64_t(mktime(&midnight));
  const int64_t day = base::day_number(now);
  if (!again && day == day_ && drawn == drawn_) return false;
  drawn_ = std::move(drawn);
  day_ = day;

  week::WeekChart chart =
      week::build_week(events, names_, base::monday_based_day(now));
  chart.title = week::chart_title(now, week::kStoredEvents);
  svg = week::svg_chart(chart);
  return true;
}

}  // namespace cp290d
