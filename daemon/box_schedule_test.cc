#include "daemon/box_schedule.h"

#include <gtest/gtest.h>

namespace cp290d {
namespace {

// Local time on a day of December 2026 (the 26th is a Saturday).
struct tm local(int day, int hour, int minute, int second = 0) {
  struct tm t {};
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = day, t.tm_hour = hour,
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  mktime(&t);
  return t;
}
int64_t seconds(int day, int hour, int minute) {
  struct tm t = local(day, hour, minute);
  return int64_t(mktime(&t));
}

using Record =
    std::vector<uint8_t>;  // mode, days, hour, minute, units, house, function

// The reply to request 5 holding records in the given slots.
std::vector<uint8_t> table(const std::vector<std::pair<int, Record>>& used) {
  std::vector<uint8_t> reply = {1};
  uint8_t sum = 0;
  for (int slot = 0; slot < 128; ++slot) {
    const Record* record = nullptr;
    for (const auto& [s, r] : used)
      if (s == slot) record = &r;
    if (!record) {
      reply.push_back(0xFF);
      continue;
    }
    for (uint8_t b : *record) {
      reply.push_back(b);
      sum = uint8_t(sum + b);
    }
  }
  reply.push_back(sum);
  return reply;
}

Request download(int slot, const Record& record) {
  Request r{wire::kDownloadTimerEvent, {record.begin(), record.end()}};
  r.data.insert(r.data.begin(),
                {uint8_t((slot * 8) & 0xF8), uint8_t(slot / 32)});
  uint8_t sum = 0;
  for (uint8_t b : record) sum = uint8_t(sum + b);
  r.data.push_back(sum);
  return r;
}

// House J (0xF0), unit 4 (0x10 0x00); house A (0x60) unit 1 (0x80 0x00).
const Record kJ4OnWeekdays0600 = {0x08, 0x1F, 6, 0, 0x10, 0x00, 0xF0, 0x02};
const Record kJ4OffSunday2300 = {0x08, 0x40, 23, 0, 0x10, 0x00, 0xF0, 0x03};
const Record kA1SecurityEveryday1820 = {0x09, 0x7F, 18,   20,
                                        0x80, 0x00, 0x60, 0x02};
const Record kA3OnSaturday0800 = {0x08, 0x20, 8, 0, 0x20, 0x00, 0x60, 0x02};

TEST(BoxSchedule, TheNextFiringOnItsDaysFromTheMinuteOfNow) {
  BoxSchedule s;
  EXPECT_FALSE(s.known());
  ASSERT_TRUE(s.load(table({{0, kJ4OnWeekdays0600},
                            {5, kJ4OffSunday2300},
                            {9, kA1SecurityEveryday1820},
                            {12, kA3OnSaturday0800}}),
                     local(26, 10, 0)));
  EXPECT_TRUE(s.known());
  EXPECT_EQ(s.free_slots(), 124);
  struct Case {
    struct tm now;
    int house, unit;
    int64_t when;
    int function, slot;
  };
  // clang-format off
  const Case cases[] = {
      {local(26, 10, 0), 9, 4, seconds(27, 23, 0), 3, 5},      // Saturday: Sunday's off comes first
      {local(27, 23, 0, 30), 9, 4, seconds(28, 6, 0), 2, 0},   // in its minute it has fired
      {local(28, 5, 59, 59), 9, 4, seconds(28, 6, 0), 2, 0},
      {local(26, 18, 19), 0, 1, seconds(26, 18, 20), 2, 9},    // security: as stored
      {local(26, 18, 21), 0, 1, seconds(27, 18, 20), 2, 9},
      {local(26, 10, 0), 0, 3, seconds(33, 8, 0), 2, 12},      // its one day, passed: next week
  };
  // clang-format on
  for (const Case& c : cases) {
    NextSwitching next = s.next(c.house, c.unit, c.now);
    ASSERT_TRUE(next.found) << c.now.tm_mday << " " << c.now.tm_hour;
    EXPECT_EQ(next.when, c.when)
        << c.now.tm_mday << " " << c.now.tm_hour << ":" << c.now.tm_min;
    EXPECT_EQ(next.function, c.function);
    EXPECT_EQ(next.slot, c.slot);
  }
  EXPECT_FALSE(
      s.next(0, 2, local(26, 10, 0)).found);  // A2: nothing addresses it

  // A table cut short or with a wrong end checksum changes nothing.
  std::vector<uint8_t> bad = table({});
  bad.back() ^= 1;
  EXPECT_FALSE(s.load(bad, local(26, 10, 0)));
  std::vector<uint8_t> cut = table({});
  cut.pop_back();
  EXPECT_FALSE(s.load(cut, local(26, 10, 0)));
  EXPECT_EQ(s.free_slots(), 124);
}

TEST(BoxSchedule, DownloadsMoveItAndOnceOnlyEventsFireOnTheirDay) {
  BoxSchedule s;
  ASSERT_TRUE(s.load(table({{0, kJ4OnWeekdays0600}}), local(26, 10, 0)));
  // Stored on Saturday at 10:00: today at 09:00 never fires, tomorrow's does.
  s.note_download(download(1, {0x04, 0x00, 9, 0, 0x10, 0x00, 0xF0, 0x03}),
                  local(26, 10, 0));
  EXPECT_EQ(s.next(9, 4, local(26, 10, 0)).when, seconds(28, 6, 0));
  s.note_download(download(2, {0x02, 0x00, 9, 0, 0x10, 0x00, 0xF0, 0x03}),
                  local(26, 10, 0));
  NextSwitching next = s.next(9, 4, local(26, 10, 0));
  EXPECT_EQ(next.when, seconds(27, 9, 0));
  EXPECT_EQ(next.slot, 2);
  EXPECT_EQ(next.mode, 2);
  EXPECT_EQ(s.free_slots(), 125);
  // Slot 0 rewritten for house A: J4's weekday mornings are gone.
  s.note_download(download(0, {0x08, 0x7F, 7, 0, 0x80, 0x00, 0x60, 0x02}),
                  local(26, 10, 0));
  EXPECT_EQ(s.next(9, 4, local(27, 10, 0)).found, false);
  EXPECT_EQ(s.next(0, 1, local(27, 10, 0)).when, seconds(28, 7, 0));
  // Read back from the box, the once-only event keeps the day it was seen stored on.
  ASSERT_TRUE(s.load(table({{0, {0x08, 0x7F, 7, 0, 0x80, 0x00, 0x60, 0x02}},
                            {2, {0x02, 0x00, 9, 0, 0x10, 0x00, 0xF0, 0x03}}}),
                     local(26, 11, 0)));
  EXPECT_EQ(s.next(9, 4, local(26, 11, 0)).when, seconds(27, 9, 0));
  EXPECT_EQ(s.free_slots(), 126);
}

}  // namespace
}  // namespace cp290d
