#include "daemon/week_image.h"

#include <gtest/gtest.h>

#include "wire/protocol.h"
#include "wire/records.h"

namespace cp290d {
namespace {

// Local time on a day of March 1996 (the 5th is a Tuesday).
struct tm local(int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = 96, t.tm_mon = 2, t.tm_mday = day, t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  mktime(&t);
  return t;
}

wire::RecordBytes record(uint8_t mode, uint8_t days, int hour, int minute,
                         int unit, int function) {
  return wire::encode_record({mode, days, uint8_t(hour), uint8_t(minute),
                              wire::unit_bit(unit), wire::house_byte(9),
                              wire::function_byte(function, 0)});
}

// The reply to request 5 with the records in their slots.
std::vector<uint8_t> table(
    const std::vector<std::pair<int, wire::RecordBytes>>& used) {
  std::vector<uint8_t> reply = {wire::kStatusAccepted};
  uint8_t sum = 0;
  for (int slot = 0; slot < wire::kSlotCount; ++slot) {
    const wire::RecordBytes* found = nullptr;
    for (const auto& [s, r] : used)
      if (s == slot) found = &r;
    if (!found) {
      reply.push_back(wire::kFree);
      continue;
    }
    reply.insert(reply.end(), found->begin(), found->end());
    sum = uint8_t(sum + wire::sum_bytes(found->data(), wire::kRecordSize));
  }
  reply.push_back(sum);
  return reply;
}

Request download(int slot, const wire::RecordBytes& r) {
  Request request{wire::kDownloadTimerEvent,
                  {uint8_t((slot * 8) & 0xF8), uint8_t(slot / 32)}};
  request.data.insert(request.data.end(), r.begin(), r.end());
  request.data.push_back(wire::sum_bytes(r.data(), wire::kRecordSize));
  return request;
}

const wire::RecordBytes kJ4OnDaily0600 =
    record(wire::kNormal, wire::kEveryDay, 6, 0, 4, wire::kOn);
const wire::RecordBytes kJ4OffDaily0715 =
    record(wire::kNormal, wire::kEveryDay, 7, 15, 4, wire::kOff);

std::vector<UnitConfig> names() {
  BridgeConfig config;
  std::string error;
  EXPECT_TRUE(parse_bridge_config("J4 = Water heater, switch\n", config, error));
  return config.units;
}

TEST(WeekImage, DrawnWhenTheCopyOrTheDayChangesAndOnlyThen) {
  BoxSchedule schedule;
  ASSERT_TRUE(schedule.load(table({{2, kJ4OnDaily0600}, {3, kJ4OffDaily0715}}),
                            local(5, 7, 45)));
  WeekImage image(names());
  EXPECT_EQ(image.redraw_at(), -1);
  std::string svg;
  ASSERT_TRUE(image.draw(schedule, local(5, 7, 45), false, svg));
  EXPECT_EQ(svg.find("<svg"), 0u) << svg.substr(0, 200);
  EXPECT_NE(svg.find("Week from Tue 05 Mar 1996: the events stored in the "
                     "Powerhouse"),
            std::string::npos);
  EXPECT_NE(svg.find(">J4 Water heater</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title>J4 Water heater: on Tue 06:00 (slot 2) to off "
                     "Tue 07:15 (slot 3)</title>"),
            std::string::npos);
  struct tm midnight = local(6, 0, 0);
  EXPECT_EQ(image.redraw_at(), int64_t(mktime(&midnight)));

  // The same copy later that day: nothing new, unless asked again.
  std::string same = "untouched";
  EXPECT_FALSE(image.draw(schedule, local(5, 23, 59), false, same));
  EXPECT_EQ(same, "untouched");
  EXPECT_TRUE(image.draw(schedule, local(5, 23, 59), true, same));
  EXPECT_EQ(same, svg);

  // A program's download changes the copy; the next day starts the week.
  schedule.note_download(
      download(4, record(wire::kNormal, 0x01, 19, 0, 5, wire::kOn)),
      local(5, 23, 59));
  std::string more;
  ASSERT_TRUE(image.draw(schedule, local(5, 23, 59), false, more));
  EXPECT_NE(more.find(">J5</text>"), std::string::npos);
  std::string wednesday;
  ASSERT_TRUE(image.draw(schedule, local(6, 0, 0), false, wednesday));
  EXPECT_NE(wednesday.find("Week from Wed 06 Mar 1996"), std::string::npos);
  EXPECT_NE(wednesday.find("on Wed 06:00 (slot 2)"), std::string::npos);
}

// A today or tomorrow event the daemon saw stored fires on its own day;
// one read from the box, whose day is not known, as cp290week draws it.
TEST(WeekImage, OnceOnlyEventsOnTheDayTheyFire) {
  const wire::RecordBytes today =
      record(wire::kToday, 0, 20, 0, 1, wire::kOn);
  const wire::RecordBytes tomorrow =
      record(wire::kTomorrow, 0, 21, 0, 2, wire::kOn);
  BoxSchedule schedule;
  ASSERT_TRUE(schedule.load(table({{9, today}}), local(5, 8, 0)));
  schedule.note_download(download(0, today), local(5, 8, 0));
  schedule.note_download(download(1, tomorrow), local(5, 8, 0));
  struct Case {
    int day;
    std::vector<std::pair<int, int>> slots_modes;
  } cases[] = {
      {5, {{0, wire::kToday}, {1, wire::kTomorrow}, {9, wire::kToday}}},
      // A day on: the today event has gone, the tomorrow event is today's.
      {6, {{1, wire::kToday}, {9, wire::kToday}}},
      {8, {{9, wire::kToday}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const week::SlotEvent& e : week_events(schedule, local(c.day, 9, 0)))
      got.emplace_back(e.slot, e.event.mode);
    EXPECT_EQ(got, c.slots_modes) << "March " << c.day;
  }
}

}  // namespace
}  // namespace cp290d
