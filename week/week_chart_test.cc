#include "week/week_chart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf8.h"
#include "link/cp290.h"
#include "pc/clocks.h"
#include "tests/support/random_table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"
#include "week/event_sources.h"
#include "week/svg_chart.h"
#include "week/text_chart.h"

namespace week {
namespace {

constexpr int kMon = 0, kTue = 1, kSat = 5, kSun = 6;

SlotEvent event(int slot, int mode, int days, int hour, int minute,
                uint16_t units, char house, int function, int level = 0) {
  return {slot,
          {uint8_t(mode), uint8_t(days), uint8_t(hour), uint8_t(minute), units,
           wire::house_byte(house - 'A'), wire::function_byte(function, level)},
          0};
}

const Row& row_of(const WeekChart& chart, const std::string& label) {
  for (const Row& row : chart.rows) {
    if (row.label == label) return row;
  }
  static const Row none;
  ADD_FAILURE() << "no row " << label;
  return none;
}

std::vector<Mark> marks_of(const Row& row, MarkKind kind) {
  std::vector<Mark> out;
  for (const Mark& mark : row.marks) {
    if (mark.kind == kind) out.push_back(mark);
  }
  return out;
}

// Spans as "start-end" minutes of the week, in the order the builder gives.
std::vector<std::pair<int, int>> spans(const std::vector<Mark>& marks) {
  std::vector<std::pair<int, int>> out;
  for (const Mark& mark : marks)
    out.emplace_back(mark.span.start, mark.span.end);
  std::sort(out.begin(), out.end());
  return out;
}

constexpr int at(int day, int hour, int minute = 0) {
  return day * kDayMinutes + hour * 60 + minute;
}

TEST(WeekChart, IntervalsFromOnOrDimToOffOrFadeShadedByLevel) {
  const uint16_t u1 = wire::unit_bit(1), u2 = wire::unit_bit(2);
  WeekChart chart = build_week(
      {
          event(0, wire::kNormal, x10::kWeekdays, 6, 0, u1, 'J', wire::kOn),
          event(1, wire::kNormal, x10::kWeekdays, 7, 15, u1, 'J', wire::kOff),
          // Dimmed at 19:00, dimmer at 21:00, faded at 23:00: one interval, two shades.
          event(2, wire::kNormal, wire::kEveryDay, 19, 0, u2, 'J', wire::kDim, 4),
          event(3, wire::kNormal, wire::kEveryDay, 21, 0, u2, 'J', wire::kDim, 12),
          event(4, wire::kNormal, wire::kEveryDay, 23, 0, u2, 'J', wire::kFade),
      },
      {}, kMon);
  std::vector<Mark> j1 = marks_of(row_of(chart, "J1"), MarkKind::lit);
  ASSERT_EQ(j1.size(), 5u);
  for (int day = 0; day < 5; ++day) {
    EXPECT_EQ(spans(j1)[day], std::make_pair(at(day, 6), at(day, 7, 15)));
  }
  EXPECT_EQ(j1[0].level, -1);
  EXPECT_EQ(j1[0].title, "J1: on Mon 06:00 (slot 0) to off Mon 07:15 (slot 1)");
  EXPECT_TRUE(marks_of(row_of(chart, "J1"), MarkKind::single).empty());

  std::vector<Mark> j2 = marks_of(row_of(chart, "J2"), MarkKind::lit);
  ASSERT_EQ(j2.size(), 14u);
  for (const Mark& mark : j2) {
    int of_day = mark.span.start % kDayMinutes;
    EXPECT_EQ(mark.level, of_day == 19 * 60 ? 4 : 12) << mark.title;
    EXPECT_EQ(mark.span.end - mark.span.start, 120) << mark.title;
  }
  EXPECT_TRUE(chart.never_fires.empty());
}

TEST(WeekChart, SingleMarksWhereNoIntervalForms) {
  const uint16_t u1 = wire::unit_bit(1), u2 = wire::unit_bit(2),
                      u3 = wire::unit_bit(3);
  WeekChart chart = build_week(
      {
          // Only ever switched off; only ever switched on.
          event(0, wire::kNormal, 1, 1, 0, u1, 'A', wire::kOff),
          event(1, wire::kNormal, 2, 8, 0, u2, 'A', wire::kOn),
          // On and off in the same minute, and up inside an interval.
          event(2, wire::kNormal, 1, 9, 0, u3, 'A', wire::kOn),
          event(3, wire::kNormal, 1, 9, 0, u3, 'A', wire::kOff),
          event(4, wire::kNormal, 4, 10, 0, u3, 'A', wire::kOn),
          event(5, wire::kNormal, 4, 11, 0, u3, 'A', wire::kUp),
          event(6, wire::kNormal, 4, 12, 0, u3, 'A', wire::kOff),
      },
      {}, kMon);
  EXPECT_EQ(spans(marks_of(row_of(chart, "A1"), MarkKind::single)),
            (std::vector<std::pair<int, int>>{{at(kMon, 1), at(kMon, 1) + 1}}));
  EXPECT_TRUE(marks_of(row_of(chart, "A1"), MarkKind::lit).empty());
  EXPECT_EQ(spans(marks_of(row_of(chart, "A2"), MarkKind::single)),
            (std::vector<std::pair<int, int>>{{at(kTue, 8), at(kTue, 8) + 1}}));
  const Row& a3 = row_of(chart, "A3");
  EXPECT_EQ(spans(marks_of(a3, MarkKind::lit)),
            (std::vector<std::pair<int, int>>{{at(2, 10), at(2, 12)}}));
  EXPECT_EQ(spans(marks_of(a3, MarkKind::single)),
            (std::vector<std::pair<int, int>>{{at(kMon, 9), at(kMon, 9) + 1},
                                              {at(kMon, 9), at(kMon, 9) + 1},
                                              {at(2, 11), at(2, 11) + 1}}));
}

TEST(WeekChart, AWeekWrapsPastSundayMidnight) {
  const uint16_t u1 = wire::unit_bit(1);
  std::vector<SlotEvent> events = {
      event(0, wire::kNormal, 64, 22, 0, u1, 'B', wire::kOn),  // Sunday
      event(1, wire::kNormal, 1, 6, 0, u1, 'B', wire::kOff),   // Monday
  };
  // From Monday the Sunday night goes on at the chart's start; from
  // Saturday it sits in the middle.
  EXPECT_EQ(spans(marks_of(row_of(build_week(events, {}, kMon), "B1"),
                           MarkKind::lit)),
            (std::vector<std::pair<int, int>>{{0, at(0, 6)},
                                              {at(6, 22), kWeekMinutes}}));
  WeekChart from_saturday = build_week(events, {}, kSat);
  EXPECT_EQ(spans(marks_of(row_of(from_saturday, "B1"), MarkKind::lit)),
            (std::vector<std::pair<int, int>>{{at(1, 22), at(2, 6)}}));
  EXPECT_EQ(from_saturday.day_labels[0], "Sat");
  EXPECT_EQ(from_saturday.day_labels[1], "Sun");
  EXPECT_EQ(from_saturday.day_labels[2], "Mon");
}

TEST(WeekChart, SecurityHoursAndOnceOnlyMarks) {
  const uint16_t u1 = wire::unit_bit(1);
  WeekChart chart = build_week(
      {
          event(0, wire::kSecurity, x10::kWeekdays, 18, 20, u1, 'C', wire::kOn),
          event(1, wire::kNormal, x10::kWeekdays, 23, 0, u1, 'C', wire::kOff),
          // Today and tomorrow fire once on their day, whatever the days say.
          event(2, wire::kToday, 0, 12, 0, wire::unit_bit(2), 'C', wire::kOn),
          event(3, wire::kTomorrow, 64, 13, 0, wire::unit_bit(2), 'C', wire::kOff),
      },
      {}, kSun);
  std::vector<Mark> shifts = marks_of(row_of(chart, "C1"), MarkKind::shift);
  ASSERT_EQ(shifts.size(), 5u);  // Monday to Friday, days 1..5 from Sunday
  EXPECT_EQ(shifts[0].span.start, at(1, 18));
  EXPECT_EQ(shifts[0].span.end, at(1, 19));
  EXPECT_EQ(shifts[0].title,
            "C1: on at a minute from Mon 18:00 to 18:59 (slot 0, security)");
  EXPECT_EQ(marks_of(row_of(chart, "C1"), MarkKind::lit)[0].span.start,
            at(1, 18, 20));

  const Row& c2 = row_of(chart, "C2");
  EXPECT_EQ(spans(marks_of(c2, MarkKind::once)),
            (std::vector<std::pair<int, int>>{{at(0, 12), at(0, 12) + 1},
                                              {at(1, 13), at(1, 13) + 1}}));
  EXPECT_EQ(spans(marks_of(c2, MarkKind::lit)),
            (std::vector<std::pair<int, int>>{{at(0, 12), at(1, 13)}}));
  EXPECT_EQ(marks_of(c2, MarkKind::once)[0].title,
            "C2: on once only, Sun 12:00 (slot 2, today)");
  EXPECT_TRUE(chart.never_fires.empty());
}

TEST(WeekChart, EventsThatNeverFireAreListedApart) {
  std::vector<SlotEvent> events = {
      event(3, wire::kNormal, 0, 6, 0, wire::unit_bit(4), 'J', wire::kOn),
      event(4, wire::kSecurity, 0x80, 7, 0, wire::unit_bit(4) | wire::unit_bit(10),
            'J', wire::kDim, 5),
      event(5, 7, wire::kEveryDay, 8, 0, 0xFFFF, 'J', wire::kOff),
      event(6, wire::kNormal, wire::kEveryDay, 8, 0, wire::unit_bit(1), 'K',
            wire::kOff),
  };
  events[0].line = 12;
  WeekChart chart = build_week(events, {}, kMon);
  EXPECT_EQ(
      chart.never_fires,
      (std::vector<std::string>{
          "line 12, slot 3: J4 on 06:00 normal (no days)",
          "slot 4: J4,10 dim level 5 07:00 security (no days)",
          "slot 5: J all units off 08:00 mode 7 Mon,Tue,Wed,Thu,Fri,Sat,Sun "
          "(a mode the box does not fire)",
      }));
  // Only units that something switches have rows.
  ASSERT_EQ(chart.rows.size(), 1u);
  EXPECT_EQ(chart.rows[0].label, "K1");
}

TEST(WeekChart, WholeHouseEventsOnEveryUnitOfTheHouse) {
  WeekChart chart = build_week(
      {
          event(0, wire::kNormal, wire::kEveryDay, 18, 0, wire::unit_bit(5), 'C',
                wire::kOn),
          event(1, wire::kNormal, wire::kEveryDay, 19, 0, wire::unit_bit(7), 'C',
                wire::kOn),
          event(2, wire::kNormal, wire::kEveryDay, 1, 0, 0xFFFF, 'C', wire::kOff),
          event(3, wire::kNormal, 1, 2, 0, 0xFFFF, 'E', wire::kOn),
      },
      {{2, 5, "Hall"}, {2, 9, "Porch lamp"}}, kMon);
  std::vector<std::string> labels;
  for (const Row& row : chart.rows) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"C5 Hall", "C7", "C9 Porch lamp",
                                              "E all units"}));
  for (const char* label : {"C5 Hall", "C7"}) {
    std::vector<Mark> lit = marks_of(row_of(chart, label), MarkKind::lit);
    ASSERT_EQ(lit.size(), 8u)
        << label;  // seven evenings, Sunday's split at the week's end
    EXPECT_EQ(spans(lit).front(), std::make_pair(0, 60)) << label;
    EXPECT_FALSE(lit[0].whole_house);
  }
  // A named unit that nothing else addresses gets the house's events.
  std::vector<Mark> c9 =
      marks_of(row_of(chart, "C9 Porch lamp"), MarkKind::single);
  ASSERT_EQ(c9.size(), 7u);
  EXPECT_TRUE(c9[0].whole_house);
  EXPECT_EQ(c9[0].title, "C9 Porch lamp: off Mon 01:00 (slot 2, all units)");
  EXPECT_EQ(marks_of(row_of(chart, "E all units"), MarkKind::single).size(),
            1u);
}

// The oracle: a unit is lit at a minute when the last firing that switches
// it (by time, then slot) is an ON or a DIM, going round the week; a unit
// never both switched on and off is lit nowhere.
std::vector<bool> lit_minutes(const std::vector<SlotEvent>& events, int house,
                              int unit, int first_day) {
  std::vector<std::pair<std::pair<int, int>, bool>>
      switching;  // ((minute, slot), on)
  for (const SlotEvent& e : events) {
    // Read back by the link, not by the chart's reader.
    const x10::TimerEvent t =
        x10::decode_timer_event(wire::encode_record(e.event).data());
    if (x10::house_letter(t.house) - 'A' != house ||
        !(t.units() & wire::unit_bit(unit)))
      continue;
    int f = t.function_code();
    if (f == wire::kUp) continue;
    std::vector<int> days;
    if (t.mode == wire::kToday)
      days = {0};
    else if (t.mode == wire::kTomorrow)
      days = {1};
    else
      for (int d = 0; d < 7; ++d)
        if (t.days & (1 << ((first_day + d) % 7))) days.push_back(d);
    for (int d : days) {
      switching.push_back(
          {{at(d, t.hour, t.minute), e.slot}, f == wire::kOn || f == wire::kDim});
    }
  }
  std::sort(switching.begin(), switching.end());
  std::vector<bool> lit(kWeekMinutes);
  bool any_on = false, any_off = false;
  for (auto& s : switching) (s.second ? any_on : any_off) = true;
  if (!any_on || !any_off) return lit;
  bool on = switching.back().second;
  std::size_t next = 0;
  for (int minute = 0; minute < kWeekMinutes; ++minute) {
    while (next < switching.size() && switching[next].first.first == minute)
      on = switching[next++].second;
    lit[static_cast<std::size_t>(minute)] = on;
  }
  return lit;
}

// Names and file names as users write them: UTF-8, Latin-1 bytes, control
// bytes. The SVG must stay well-formed XML, the C locale's text ASCII.
TEST(WeekChart, NamesThatAreNotAsciiOrNotUtf8) {
  WeekChart chart =
      build_week({event(0, wire::kNormal, wire::kEveryDay, 18, 0,
                        wire::unit_bit(5), 'C', wire::kOn)},
                 {{2, 5, "L\xC3\xA4mpchen \xE4\x1B[2J \xE2\x82"}}, kMon);
  chart.title = "Week of caf\xE9.evt";
  struct Case {
    std::string text;
    std::string expected;
  };
  // clang-format off
  const Case cases[] = {
      {xml_text(chart.rows[0].label), "C5 L\xC3\xA4mpchen ?[2J ??"},  // control bytes dropped
      {xml_text(chart.title), "Week of caf?.evt"},
      {text_chart(chart, Glyphs::utf8), "C5 L\xC3\xA4mpchen ??[2J ??"},
      {text_chart(chart, Glyphs::ascii), "C5 L?mpchen ??[2J ??"},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_NE(c.text.find(c.expected), std::string::npos) << c.text;
  std::string ascii = text_chart(chart, Glyphs::ascii);
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(),
                          [](char ch) { return ch > 0 && ch < 0x7F; }));
  EXPECT_EQ(ascii.substr(0, ascii.find('\n')), "Week of caf?.evt");
  std::string svg = svg_chart(chart);
  for (std::size_t i = 0; i < svg.size();
       i += std::max<std::size_t>(base::utf8_length(svg, i), 1)) {
    ASSERT_NE(base::utf8_length(svg, i), 0u) << "not UTF-8 at " << i;
  }
}

TEST(WeekChart, RandomTablesAgreeWithAMinuteByMinuteReading) {
  x10test::RandomTables tables(2026);
  for (int n = 0; n < 12; ++n) {
    cp290sim::Memory memory = tables.next();
    std::vector<SlotEvent> events;
    for (int slot = 0; slot < wire::kSlotCount; ++slot) {
      if (!memory.used(slot)) continue;
      events.push_back(
          {slot, wire::decode_record(memory.slots[slot].data()), 0});
    }
    int first_day = n % 7;
    WeekChart chart = build_week(events, {}, first_day);
    int never = 0;
    for (const SlotEvent& e : events)
      never += e.event.mode >= 8 && (e.event.days & 0x7F) == 0;
    EXPECT_EQ(static_cast<int>(chart.never_fires.size()), never)
        << "table " << n;
    for (const Row& row : chart.rows) {
      std::vector<bool> lit(kWeekMinutes);
      for (const Mark& mark : row.marks) {
        ASSERT_GE(mark.span.start, 0);
        ASSERT_LE(mark.span.end, kWeekMinutes);
        ASSERT_LT(mark.span.start, mark.span.end);
        ASSERT_NE(mark.title.find("(slot "), std::string::npos);
        if (mark.kind != MarkKind::lit) continue;
        for (int m = mark.span.start; m < mark.span.end; ++m) {
          ASSERT_FALSE(lit[static_cast<std::size_t>(m)])
              << "overlap in " << row.label << " at " << m;
          lit[static_cast<std::size_t>(m)] = true;
        }
      }
      if (row.unit == kWholeHouse) continue;
      EXPECT_EQ(lit, lit_minutes(events, row.house, row.unit, first_day))
          << "table " << n << " row " << row.label;
    }
  }
}

// The help screen's sample file, on Tuesday 5 March 1996 (sun times for
// that day, random offsets drawn as a download would draw them).
TEST(WeekChart, TheSampleFileThroughKorvandsEngine) {
  x10test::TestPc pc;
  std::string sample =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "samples" /
       "sample.evt")
          .string();
  std::vector<SlotEvent> events;
  std::string messages;
  ASSERT_EQ(events_from_file(sample, pc::time_seconds(), events, messages), 0)
      << messages;
  EXPECT_EQ(messages, "\nSurise is 06:41.  Sunset is 18:07.\n");
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0].line, 7);
  EXPECT_EQ(events[9].slot, 9);
  EXPECT_EQ(events[9].line, 12);

  WeekChart chart = build_week(events, {}, kTue);
  ASSERT_EQ(chart.rows.size(), 2u);
  EXPECT_EQ(spans(marks_of(row_of(chart, "J4"), MarkKind::lit))[0],
            std::make_pair(at(0, 6), at(0, 7, 15)));
  // Saturday (day 4 from Tuesday): 07:00 to 08:15 and 14:00 to 17:15.
  std::vector<std::pair<int, int>> j4 =
      spans(marks_of(row_of(chart, "J4"), MarkKind::lit));
  EXPECT_NE(
      std::find(j4.begin(), j4.end(), std::make_pair(at(4, 7), at(4, 8, 15))),
      j4.end());
  EXPECT_NE(
      std::find(j4.begin(), j4.end(), std::make_pair(at(4, 14), at(4, 17, 15))),
      j4.end());
  // The porch lamp burns from after sunset to before sunrise, past midnight.
  std::vector<Mark> l3 = marks_of(row_of(chart, "L3"), MarkKind::lit);
  ASSERT_EQ(l3.size(), 8u);
  int on = events[0].event.hour * 60 + events[0].event.minute;
  int off = events[1].event.hour * 60 + events[1].event.minute;
  EXPECT_GE(on, 18 * 60 + 7);
  EXPECT_LE(off, 6 * 60 + 41);
  EXPECT_EQ(spans(l3).front(), std::make_pair(0, off));
  EXPECT_EQ(spans(l3).back(), std::make_pair(at(6, 0) + on, kWeekMinutes));
}

// Conditions on the box's day and time read as on the date, the box's clock
// taken to be the PC's.
TEST(WeekChart, ConditionsOnTheBoxsClockAsOnTheDate) {
  x10test::TestPc pc;
  x10test::TempDir dir;
  std::string file = dir.write("day.evt",
                               "if x10day == Sat\n"
                               "  house b unit 2 on 9:00 everyday\n"
                               "endif\n"
                               "if quendal > 12:00\n"
                               "  house b unit 3 on 13:00 everyday\n"
                               "endif\n");
  struct Case {
    const char* local_time;
    std::vector<int> units;
  };
  for (const Case& c :
       {Case{"2026-12-26 07:45:30", {2}}, Case{"2026-12-29 14:10:00", {3}}}) {
    std::vector<SlotEvent> events;
    std::string messages;
    ASSERT_EQ(events_from_file(file, pc::parse_local_time(c.local_time), events,
                               messages),
              0)
        << messages;
    std::vector<int> units;
    for (const SlotEvent& e : events)
      units.push_back(16 - __builtin_ctz(e.event.units));
    EXPECT_EQ(units, c.units) << c.local_time;
  }
}

}  // namespace
}  // namespace week
