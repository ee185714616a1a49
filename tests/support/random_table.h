// Random CP290 event tables, seeded and reproducible, holding only what the
// suite's own programs write: a house-code table byte, a non-empty unit set,
// level 0..15 with one of the five functions, one of the four modes, a day
// mask 0..127, a valid time. The first table of a series is empty, the
// second full, the others have gaps.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/engine.h"

namespace x10test {

using EventRecord = std::array<uint8_t, 8>;

class RandomTables {
 public:
  explicit RandomTables(uint32_t seed) : random_(seed) {}
  cp290sim::Memory next();

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  EventRecord record();

  std::mt19937
      random_;  // its output is fixed by the standard; distributions are not
  int count_ = 0;
};

// The used slots' records in slot order: the table packed from slot 0.
std::vector<EventRecord> packed_records(const cp290sim::Memory& memory);

}  // namespace x10test
