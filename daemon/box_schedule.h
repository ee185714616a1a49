// The daemon's copy of the box's event table: read whole from the box, and
// kept up to date from the timer events that pass through the daemon to it.
// From it, for any unit, the next time a timer event addresses the unit,
// on the host's clock (which the box's is taken to follow). No I/O.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/frames.h"
#include "wire/records.h"

namespace cp290d {

struct NextSwitching {
  bool found = false;
  int64_t when = 0;  // seconds since the epoch, the minute it fires
  int function = 0;  // wire::kOn .. wire::kUp
  int level = 0;
  int mode = 0;
  int slot = 0;
};

class BoxSchedule {
 public:
  static constexpr int kSlots = wire::kSlotCount;

  bool known() const { return known_; }
  // The reply to request 5 (status byte, the slots, the end checksum).
  // False, the copy unchanged, when it is not a whole table.
  bool load(const std::vector<uint8_t>& reply, const struct tm& now);
  // A request 3 the box accepted: its slot now holds the record. now:
  // the host's time, the day a today event fires.
  void note_download(const Request& request, const struct tm& now);
  int free_slots() const;
  // The used slots in order, each with its record and, for a today or
  // tomorrow event, the day it fires on (days since the epoch, local; -1
  // when not known: read from the box).
  struct Stored {
    int slot = 0;
    wire::EventRecord record;
    int64_t fire_day = -1;
  };
  std::vector<Stored> stored() const;
  // The next firing at or after the minute of now for house (0..15 for
  // A..P) and unit (1..16).
  NextSwitching next(int house, int unit, const struct tm& now) const;

 private:
  struct Slot {
    bool used = false;
    uint8_t record[wire::kRecordSize] = {};
    // Today and tomorrow events: the day they fire on (days since the
    // epoch, local), -1 when it is not known (read from the box).
    int64_t fire_day = -1;
  };
  void store(int slot, const uint8_t* record, const struct tm& now,
             bool stored_now);

  bool known_ = false;
  Slot slots_[kSlots];
};

// "2026-12-26T21:30:00+01:00", the local time with its offset.
std::string iso_time(int64_t seconds);

}  // namespace cp290d
