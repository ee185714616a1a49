#include "week/week_chart.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <utility>

#include "wire/names.h"
#include "wire/protocol.h"

namespace week {
namespace {

using wire::kDim, wire::kFade, wire::kOff, wire::kOn, wire::kNormal,
    wire::kSecurity, wire::kToday, wire::kTomorrow;

// "Mon".."Sun" for the day bits' order, 0 Monday .. 6 Sunday.
std::string short_day(int day) { return wire::day_short_name(day % 7); }

// "06:00"; an hour past the box's 23 as it stands.
std::string hours_minutes(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

// One time a timer event fires for a row.
struct Firing {
  int minute = 0;  // of the week shown
  int slot = 0;
  int function = 0;
  int level = 0;
  int mode = 0;
  bool whole_house = false;
};

bool starts_light(int function) { return function == kOn || function == kDim; }
bool ends_light(int function) { return function == kOff || function == kFade; }

// The chart's own words where wire/'s differ: "J all units" beside "J4,10",
// and a mode the box does not fire by its number.
std::string units_text(uint16_t units) {
  return units == 0xFFFF ? " all units" : wire::unit_numbers(units);
}

std::string mode_name(int mode) {
  const char* word = wire::mode_word(uint8_t(mode));
  return word ? word : "mode " + std::to_string(mode);
}

std::string function_text(int function, int level) {
  std::string text = wire::function_name(function);
  if (function == kDim) text += " level " + std::to_string(level);
  return text;
}

// "J4 on 06:00 normal Mon,Tue": the event as written, for the list of
// events that never fire.
std::string event_text(const wire::EventRecord& event) {
  std::string days = wire::day_names(event.days);
  return wire::house_letter(event.house) + units_text(event.units) + " " +
         function_text(wire::function_code(event.function),
                       wire::function_level(event.function)) +
         " " + hours_minutes(event.hour, event.minute) + " " +
         mode_name(event.mode) + (days.empty() ? "" : " " + days);
}

// Why the event can never fire, or empty when it can. Every house byte
// names a house.
std::string never_reason(const wire::EventRecord& event) {
  if (event.units == 0) return "no units";
  if (event.hour > 23 || event.minute > 59) return "no such time";
  switch (event.mode) {
    case kNormal:
    case kSecurity: return (event.days & wire::kEveryDay) == 0 ? "no days" : "";
    case kToday:
    case kTomorrow:
      return "";  // once, on its own day whatever the days say
    default: return "a mode the box does not fire";
  }
}

// The minutes of the week shown at which the event fires.
std::vector<int> firing_minutes(const wire::EventRecord& event,
                                int first_day) {
  int of_day = event.hour * 60 + event.minute;
  if (event.mode == kToday) return {of_day};
  if (event.mode == kTomorrow) return {kDayMinutes + of_day};
  std::vector<int> minutes;
  for (int shown = 0; shown < 7; ++shown) {
    if (event.days & (1 << ((first_day + shown) % 7)))
      minutes.push_back(shown * kDayMinutes + of_day);
  }
  return minutes;
}

class Builder {
 public:
  Builder(const std::string& label, int first_day)
      : label_(label), first_day_(first_day) {}

  std::string when(int minute) const {
    return short_day(first_day_ + minute / kDayMinutes) + " " +
           clock_text(minute);
  }

  std::string firing_text(const Firing& f) const {
    std::string text = function_text(f.function, f.level) + " " +
                       when(f.minute) + " (slot " + std::to_string(f.slot);
    if (f.mode != kNormal) text += ", " + mode_name(f.mode);
    if (f.whole_house) text += ", all units";
    return text + ")";
  }

  // The marks of one row's firings, sorted by time and, within a minute,
  // by slot (the box runs its slots in order, the last one wins).
  std::vector<Mark> marks(std::vector<Firing> firings) const {
    std::stable_sort(
        firings.begin(), firings.end(), [](const Firing& a, const Firing& b) {
          return a.minute != b.minute ? a.minute < b.minute : a.slot < b.slot;
        });
    std::vector<Mark> out;
    for (const Firing& f : firings) extra_marks(f, out);
    auto last_end =
        std::find_if(firings.rbegin(), firings.rend(),
                     [](const Firing& f) { return ends_light(f.function); });
    bool any_start =
        std::any_of(firings.begin(), firings.end(),
                    [](const Firing& f) { return starts_light(f.function); });
    if (last_end == firings.rend() || !any_start) {
      for (const Firing& f : firings) out.push_back(single(f));
      return out;
    }
    // Walk once round the week from the last switching off, where the unit
    // is dark; an interval open at the week's end goes on at its start.
    std::size_t n = firings.size();
    std::size_t begin = static_cast<std::size_t>(firings.rend() - last_end) - 1;
    const Firing* open = nullptr;
    for (std::size_t k = 1; k <= n; ++k) {
      const Firing& f = firings[(begin + k) % n];
      if (starts_light(f.function)) {
        if (open) lit(*open, f, out);
        open = &f;
      } else if (ends_light(f.function) && open) {
        lit(*open, f, out);
        open = nullptr;
      } else {
        out.push_back(single(f));
      }
    }
    return out;
  }

 private:
  Mark single(const Firing& f) const {
    Mark mark;
    mark.kind = MarkKind::single;
    mark.span = {f.minute, f.minute + 1};
    mark.function = f.function;
    mark.level = f.function == kDim ? f.level : -1;
    mark.whole_house = f.whole_house;
    mark.title = label_ + ": " + firing_text(f);
    return mark;
  }

  // The interval from one firing to the next; at the same minute there is
  // none, only the two marks.
  void lit(const Firing& from, const Firing& to, std::vector<Mark>& out) const {
    int length = (to.minute - from.minute + kWeekMinutes) % kWeekMinutes;
    if (length == 0) {
      out.push_back(single(from));
      if (!starts_light(to.function)) out.push_back(single(to));
      return;
    }
    Mark mark;
    mark.kind = MarkKind::lit;
    mark.function = from.function;
    mark.level = from.function == kDim ? from.level : -1;
    mark.whole_house = from.whole_house;
    mark.title = label_ + ": " + firing_text(from) + " to " + firing_text(to);
    int end = from.minute + length;
    mark.span = {from.minute, std::min(end, kWeekMinutes)};
    out.push_back(mark);
    if (end > kWeekMinutes) {
      mark.span = {0, end - kWeekMinutes};
      out.push_back(mark);
    }
  }

  // A security firing's hour, and the mark of a once-only firing.
  void extra_marks(const Firing& f, std::vector<Mark>& out) const {
    Mark mark;
    mark.function = f.function;
    mark.whole_house = f.whole_house;
    if (f.mode == kSecurity) {
      int hour = f.minute - f.minute % 60;
      mark.kind = MarkKind::shift;
      mark.span = {hour, hour + 60};
      mark.title = label_ + ": " + wire::function_name(f.function) +
                   " at a minute from " + when(hour) + " to " +
                   clock_text(hour + 59) + " (slot " + std::to_string(f.slot) +
                   ", security)";
      out.push_back(mark);
    } else if (f.mode == kToday || f.mode == kTomorrow) {
      mark.kind = MarkKind::once;
      mark.span = {f.minute, f.minute + 1};
      mark.title = label_ + ": " + wire::function_name(f.function) +
                   " once only, " + when(f.minute) + " (slot " +
                   std::to_string(f.slot) + ", " + mode_name(f.mode) + ")";
      out.push_back(mark);
    }
  }

  std::string label_;
  int first_day_;
};

std::string row_label(int house, int unit, const std::vector<UnitName>& names) {
  std::string label(1, static_cast<char>('A' + house));
  if (unit == kWholeHouse) return label + " all units";
  label += std::to_string(unit);
  for (const UnitName& name : names) {
    if (name.house == house && name.unit == unit && !name.name.empty())
      return label + " " + name.name;
  }
  return label;
}

}  // namespace

std::string clock_text(int minute) {
  int of_day = ((minute % kDayMinutes) + kDayMinutes) % kDayMinutes;
  return hours_minutes(of_day / 60, of_day % 60);
}

std::string chart_title(const struct tm& date, const std::string& source) {
  // The C locale's names whatever the process's locale.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&date, "Week from %a %d %b %Y: ") << source;
  return text.str();
}

WeekChart build_week(const std::vector<SlotEvent>& events,
                     const std::vector<UnitName>& names, int first_day) {
  WeekChart chart;
  chart.event_count = static_cast<int>(events.size());
  for (int shown = 0; shown < 7; ++shown)
    chart.day_labels[shown] = short_day(first_day + shown);

  // (house, unit) -> firings; a house's all-units firings apart.
  std::map<std::pair<int, int>, std::vector<Firing>> rows;
  std::map<int, std::vector<Firing>> whole_house;
  for (const UnitName& name : names) rows[{name.house, name.unit}];
  for (const SlotEvent& e : events) {
    std::string reason = never_reason(e.event);
    if (!reason.empty()) {
      std::string where =
          e.line > 0 ? "line " + std::to_string(e.line) + ", slot " : "slot ";
      chart.never_fires.push_back(where + std::to_string(e.slot) + ": " +
                                  event_text(e.event) + " (" + reason + ")");
      continue;
    }
    int house = wire::house_index(e.event.house);
    uint16_t units = e.event.units;
    for (int minute : firing_minutes(e.event, first_day)) {
      Firing f{minute,
               e.slot,
               wire::function_code(e.event.function),
               wire::function_level(e.event.function),
               e.event.mode,
               units == 0xFFFF};
      if (f.whole_house) {
        whole_house[house].push_back(f);
        continue;
      }
      for (int unit = 1; unit <= 16; ++unit) {
        if (units & wire::unit_bit(unit)) rows[{house, unit}].push_back(f);
      }
    }
    // A unit whose events fire on no day shown still has its row.
    if (units != 0xFFFF) {
      for (int unit = 1; unit <= 16; ++unit) {
        if (units & wire::unit_bit(unit)) rows[{house, unit}];
      }
    } else {
      whole_house[house];
    }
  }
  for (const auto& [house, firings] : whole_house) {
    auto first = rows.lower_bound({house, 0});
    if (first == rows.end() || first->first.first != house)
      rows[{house, kWholeHouse}];
  }
  for (auto& [key, firings] : rows) {
    auto [house, unit] = key;
    const std::vector<Firing>& all_units = whole_house[house];
    firings.insert(firings.end(), all_units.begin(), all_units.end());
    Row row;
    row.house = house;
    row.unit = unit;
    row.label = row_label(house, unit, names);
    row.marks = Builder(row.label, first_day).marks(firings);
    chart.rows.push_back(std::move(row));
  }
  return chart;
}

}  // namespace week
