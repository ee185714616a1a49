// The round trip through real processes and ptys: a table in one cp290sim,
// `brestol f.evt`, `korvand f.evt` into a fresh cp290sim, the same table
// back in its state file, packed from slot 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/support/harness.h"
#include "tests/support/random_table.h"

namespace x10test {
namespace {

// The box's clock stands at the start of a week: the run ends long before a
// minute boundary could fire an event into a reply.
const std::vector<std::string> kStart = {"--start", "Mon 00:00:01"};

std::string state_of(const cp290sim::Memory& table) {
  cp290sim::SavedState state;
  state.memory = table;
  for (int slot = 0; slot < cp290sim::kSlotCount; ++slot) {
    uint8_t mode = table.slots[slot][0];
    if (!table.used(slot) || (mode != 4 && mode != 2)) continue;
    // Stored on the Monday: today's fires then, tomorrow's on the Tuesday.
    state.memory.fire_day[slot] = mode == 4 ? 1 : 2;
    state.memory.fire_day_seen[slot] = mode == 4;
  }
  return cp290sim::format_state(state);
}

TEST(RoundTripE2e, TablesThroughBothPrograms) {
  RandomTables tables(1991);
  for (int n = 0; n < 4; ++n) {  // empty, full, two with gaps
    SCOPED_TRACE("table " + std::to_string(n));
    cp290sim::Memory table = tables.next();
    TempDir dir;
    std::string event_file = dir.file("f.evt");
    std::string fresh_state = dir.file("fresh.state");
    RunOptions options;
    {
      Simulator full(kStart, dir.write("full.state", state_of(table)));
      ASSERT_TRUE(full.ok()) << full.error();
      options.device = full.device();
      RunResult r = run_program("brestol", {"-q", event_file}, options);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    Simulator fresh(kStart, fresh_state);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    options.device = fresh.device();
    RunResult r = run_program("korvand", {"-q", event_file}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_file(event_file);
    EXPECT_EQ(fresh.stop(), 0);

    cp290sim::SavedState back;
    bool exists = false;
    std::string error;
    ASSERT_TRUE(cp290sim::load_state_file(fresh_state, back, exists, error))
        << error;
    EXPECT_TRUE(exists);
    std::vector<EventRecord> expected = packed_records(table);
    EXPECT_EQ(packed_records(back.memory), expected) << read_file(event_file);
    for (std::size_t slot = 0; slot < expected.size(); ++slot)
      EXPECT_TRUE(back.memory.used(static_cast<int>(slot))) << "slot " << slot;
    if (!expected.empty()) {
      EXPECT_EQ(back.memory.base_house, table.base_house);
    }
  }
}

}  // namespace
}  // namespace x10test
