#include "daemon/box_schedule.h"

#include <cstdio>
#include <cstring>

#include "base/civil_date.h"
#include "wire/protocol.h"
#include "wire/records.h"
#include "wire/table_reply.h"

namespace cp290d {
namespace {

using wire::kFree, wire::kNormal, wire::kSecurity, wire::kToday,
    wire::kTomorrow;

// The local time hh:mm on the day `days` after now's date.
int64_t at(const struct tm& now, int days, int hour, int minute) {
  struct tm t {};
  t.tm_year = now.tm_year;
  t.tm_mon = now.tm_mon;
  t.tm_mday = now.tm_mday + days;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return int64_t(mktime(&t));
}

}  // namespace

void BoxSchedule::store(int slot, const uint8_t* record, const struct tm& now,
                        bool stored_now) {
  Slot& s = slots_[slot];
  s.used = true;
  std::memcpy(s.record, record, sizeof s.record);
  s.fire_day = -1;
  const uint8_t mode = record[wire::kRecordMode];
  if (stored_now && mode == kToday) s.fire_day = base::day_number(now);
  if (stored_now && mode == kTomorrow) s.fire_day = base::day_number(now) + 1;
}

bool BoxSchedule::load(const std::vector<uint8_t>& reply,
                       const struct tm& now) {
  wire::TableSlots read;
  if (!wire::read_table_reply(reply, read)) return false;
  for (int slot = 0; slot < kSlots; ++slot) {
    // What the daemon saw stored keeps the day it fires on.
    bool same = slots_[slot].used && read.used[slot] &&
                std::memcmp(slots_[slot].record, read.records[slot],
                            wire::kRecordSize) == 0;
    if (same) continue;
    if (read.used[slot])
      store(slot, read.records[slot], now, false);
    else
      slots_[slot] = Slot();
  }
  known_ = true;
  return true;
}

void BoxSchedule::note_download(const Request& request, const struct tm& now) {
  if (request.code != wire::kDownloadTimerEvent ||
      request.data.size() !=
          size_t(wire::request_data_length(wire::kDownloadTimerEvent)))
    return;
  int slot = wire::slot_of_address(request.data[wire::kDownloadAddressLow],
                                   request.data[wire::kDownloadAddressHigh]);
  store(slot, &request.data[wire::kDownloadRecord], now, true);
}

std::vector<BoxSchedule::Stored> BoxSchedule::stored() const {
  std::vector<Stored> out;
  for (int slot = 0; slot < kSlots; ++slot)
    if (slots_[slot].used)
      out.push_back({slot, wire::decode_record(slots_[slot].record),
                     slots_[slot].fire_day});
  return out;
}

int BoxSchedule::free_slots() const {
  int free = 0;
  for (const Slot& s : slots_) free += !s.used;
  return free;
}

NextSwitching BoxSchedule::next(int house, int unit,
                                const struct tm& now) const {
  NextSwitching best;
  struct tm minute = now;
  minute.tm_sec = 0;
  minute.tm_isdst = -1;
  const int64_t this_minute = int64_t(mktime(&minute));
  const uint16_t bit = wire::unit_bit(unit);
  const int64_t today = base::day_number(now);
  for (int slot = 0; slot < kSlots; ++slot) {
    const Slot& s = slots_[slot];
    if (!s.used) continue;
    const wire::EventRecord r = wire::decode_record(s.record);
    if (wire::house_index(r.house) != house || !(r.units & bit)) continue;
    if (r.hour > 23 || r.minute > 59) continue;
    int64_t when = -1;
    // Within a week and a day every day of the week has come once.
    for (int d = 0; d <= 7 && when < 0; ++d) {
      int64_t t = at(now, d, r.hour, r.minute);
      if (t <= this_minute) continue;
      if (r.mode == kNormal || r.mode == kSecurity) {
        struct tm day {};
        time_t tt = time_t(t);
        localtime_r(&tt, &day);
        if (r.days & (1 << base::monday_based_day(day))) when = t;
      } else if (r.mode == kToday || r.mode == kTomorrow) {
        // Read from the box, the day is not known: the next time of day.
        if (s.fire_day < 0 || s.fire_day == today + d) when = t;
        if (s.fire_day >= 0 && s.fire_day < today + d) break;
      } else {
        break;
      }
    }
    if (when < 0 || (best.found && when >= best.when)) continue;
    best = {true,
            when,
            wire::function_code(r.function),
            wire::function_level(r.function),
            r.mode,
            slot};
  }
  return best;
}

std::string iso_time(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out(text, n);
  // +0100 as +01:00
  if (out.size() >= 5) out.insert(out.end() - 2, ':');
  return out;
}

}  // namespace cp290d
