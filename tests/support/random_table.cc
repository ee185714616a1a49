#include "tests/support/random_table.h"

namespace x10test {
namespace {

// The house-code table: the X10 codes of A..P.
constexpr uint8_t kHouses[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90,
                                 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0,
                                 0x00, 0x80, 0x40, 0xC0};
constexpr uint8_t kModes[4] = {8, 9, 4,
                               2};  // normal, security, today, tomorrow

}  // namespace

EventRecord RandomTables::record() {
  uint16_t units;
  switch (below(4)) {
    case 0: units = 0xFFFF; break;
    case 1: units = static_cast<uint16_t>(1u << below(16)); break;
    default: units = static_cast<uint16_t>(1 + below(0xFFFF)); break;
  }
  uint8_t function = static_cast<uint8_t>(below(16) << 4 | (2 + below(5)));
  return {kModes[below(4)],
          static_cast<uint8_t>(below(128)),
          static_cast<uint8_t>(below(24)),
          static_cast<uint8_t>(below(60)),
          static_cast<uint8_t>(units >> 8),
          static_cast<uint8_t>(units & 0xFF),
          kHouses[below(16)],
          function};
}

cp290sim::Memory RandomTables::next() {
  cp290sim::Memory memory;
  memory.base_house = kHouses[below(16)];
  // Out of 100: none, all, or a share of the slots used.
  uint32_t share = count_ == 0 ? 0 : count_ == 1 ? 100 : 1 + below(99);
  ++count_;
  // Runs of one house and unit set, as event files write them, now and then.
  EventRecord previous{};
  bool have_previous = false;
  for (int slot = 0; slot < cp290sim::kSlotCount; ++slot) {
    if (below(100) >= share) continue;
    EventRecord event = record();
    if (have_previous && below(3) == 0) {
      event[4] = previous[4];
      event[5] = previous[5];
      event[6] = previous[6];
    }
    std::copy(event.begin(), event.end(), memory.slots[slot].begin());
    previous = event;
    have_previous = true;
  }
  return memory;
}

std::vector<EventRecord> packed_records(const cp290sim::Memory& memory) {
  std::vector<EventRecord> records;
  for (int slot = 0; slot < cp290sim::kSlotCount; ++slot) {
    if (!memory.used(slot)) continue;
    EventRecord record;
    std::copy(memory.slots[slot].begin(), memory.slots[slot].end(),
              record.begin());
    records.push_back(record);
  }
  return records;
}

}  // namespace x10test
