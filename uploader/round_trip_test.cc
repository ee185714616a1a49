// The round trip in-process, on the virtual clock: a table in the simulated
// box, uploaded by BRESTOL into an event file, downloaded by KORVAND into an
// empty box, comes back slot for slot, packed from slot 0.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "download/korvand.h"
#include "link/link.h"
#include "link/serial.h"
#include "pc/program.h"
#include "tests/support/harness.h"
#include "tests/support/random_table.h"
#include "tests/support/sim_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"
#include "uploader/brestol.h"

namespace {

using x10test::EventRecord;

// Runs body on a fresh test PC whose COM1 is box; its exit code. The box's
// clock starts a minute away from its next boundary, so that no timer event
// fires a report into the replies.
int on_box(x10test::SimPeer& box, const std::function<int()>& body, std::string& output) {
  x10test::TestPc pc;
  box.set_clock(pc.machine.clock().monotonic_ms(), {1, 0, 0, 1});
  pc.machine.set_line(1, pc::make_peer_line(box, pc.machine.clock()));
  x10::reset_link();
  x10::reset_serial_driver();
  int code = pc::call_program(body);
  output = pc.output();
  return code;
}

struct Coverage {
  std::set<int> houses, functions, levels, modes, days;
  bool all_units = false, empty = false, full = false, gaps = false;

  void add(const cp290sim::Memory& table) {
    int used = 0;
    for (int slot = 0; slot < cp290sim::kSlotCount; ++slot) used += table.used(slot);
    for (const EventRecord& r : x10test::packed_records(table)) {
      modes.insert(r[0]);
      days.insert(r[1]);
      all_units = all_units || (r[4] == 0xFF && r[5] == 0xFF);
      houses.insert(r[6]);
      functions.insert(r[7] & 0x0F);
      levels.insert(r[7] >> 4);
    }
    empty = empty || used == 0;
    full = full || used == cp290sim::kSlotCount;
    gaps = gaps || (used > 0 && used < cp290sim::kSlotCount);
  }
};

TEST(RoundTrip, RandomTablesComeBackSlotForSlot) {
  constexpr int kTables = 240;
  x10test::RandomTables tables(20261223);
  x10test::TempDir dir;
  const std::string file = dir.file("table.evt");
  Coverage coverage;
  for (int n = 0; n < kTables; ++n) {
    SCOPED_TRACE("table " + std::to_string(n));
    cp290sim::Memory table = tables.next();
    coverage.add(table);

    x10test::SimPeer full_box;
    full_box.engine().load(table);
    std::string output;
    ASSERT_EQ(on_box(full_box, [&] { return brestol::brestol_run({"-q", file}); }, output), 0)
        << output;

    x10test::SimPeer empty_box;
    int code = on_box(empty_box, [&] { return korvand::korvand_run({"-q", "-c1", file}); },
                      output);
    ASSERT_EQ(code, 0) << output << x10test::read_file(file);

    const cp290sim::Memory& back = empty_box.engine().memory();
    std::vector<EventRecord> expected = x10test::packed_records(table);
    std::vector<EventRecord> got = x10test::packed_records(back);
    ASSERT_EQ(got.size(), expected.size()) << x10test::read_file(file);
    for (std::size_t slot = 0; slot < expected.size(); ++slot) {
      ASSERT_TRUE(back.used(static_cast<int>(slot))) << "slot " << slot;
      ASSERT_EQ(got[slot], expected[slot]) << "slot " << slot << "\n" << x10test::read_file(file);
    }
    // KORVAND sends the base house code before its first event only.
    if (!expected.empty()) EXPECT_EQ(back.base_house, table.base_house);
  }
  EXPECT_EQ(coverage.houses.size(), 16u);
  EXPECT_EQ(coverage.functions, (std::set<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(coverage.levels.size(), 16u);
  EXPECT_EQ(coverage.modes, (std::set<int>{2, 4, 8, 9}));
  EXPECT_EQ(coverage.days.size(), 128u);
  EXPECT_TRUE(coverage.all_units && coverage.empty && coverage.full && coverage.gaps);
}

}  // namespace
