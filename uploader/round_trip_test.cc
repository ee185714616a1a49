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
#include "tests/support/program_on_box.h"
#include "tests/support/random_table.h"
#include "tests/support/sim_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"
#include "uploader/brestol.h"

namespace {

using x10test::EventRecord;

using x10test::on_box;

struct Coverage {
  std::set<int> houses, functions, levels, modes, days;
  bool all_units = false, empty = false, full = false, gaps = false;

  void add(const cp290sim::Memory& table) {
    int used = 0;
    for (int slot = 0; slot < cp290sim::kSlotCount; ++slot)
      used += table.used(slot);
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
    ASSERT_EQ(on_box(
                  full_box,
                  [&] {
                    return brestol::brestol_run({"-q", file});
                  },
                  output),
              0)
        << output;

    x10test::SimPeer empty_box;
    int code = on_box(
        empty_box,
        [&] {
          return korvand::korvand_run({"-q", "-c1", file});
        },
        output);
    ASSERT_EQ(code, 0) << output << x10test::read_file(file);

    const cp290sim::Memory& back = empty_box.engine().memory();
    std::vector<EventRecord> expected = x10test::packed_records(table);
    std::vector<EventRecord> got = x10test::packed_records(back);
    ASSERT_EQ(got.size(), expected.size()) << x10test::read_file(file);
    for (std::size_t slot = 0; slot < expected.size(); ++slot) {
      ASSERT_TRUE(back.used(static_cast<int>(slot))) << "slot " << slot;
      ASSERT_EQ(got[slot], expected[slot]) << "slot " << slot << "\n"
                                           << x10test::read_file(file);
    }
    // KORVAND sends the base house code before its first event only.
    if (!expected.empty()) {
      EXPECT_EQ(back.base_house, table.base_house);
    }
  }
  EXPECT_EQ(coverage.houses.size(), 16u);
  EXPECT_EQ(coverage.functions, (std::set<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(coverage.levels.size(), 16u);
  EXPECT_EQ(coverage.modes, (std::set<int>{2, 4, 8, 9}));
  EXPECT_EQ(coverage.days.size(), 128u);
  EXPECT_TRUE(coverage.all_units && coverage.empty && coverage.full &&
              coverage.gaps);
}

// BRESTOL's file for a box holding memory.
std::string upload_of(const cp290sim::Memory& memory, const std::string& file) {
  x10test::SimPeer box;
  box.engine().load(memory);
  std::string output;
  EXPECT_EQ(on_box(
                box,
                [&] {
                  return brestol::brestol_run({"-q", file});
                },
                output),
            0)
      << output;
  return x10test::read_file(file);
}

// The file downloaded in full into a box holding before; what the box holds.
cp290sim::Memory after_run(const cp290sim::Memory& before,
                           const std::vector<std::string>& args,
                           std::string& output) {
  x10test::SimPeer box;
  box.engine().load(before);
  EXPECT_EQ(on_box(
                box, [&] { return korvand::korvand_run(args); }, output),
            0)
      << output;
  return box.engine().memory();
}

// After korvand -u the box uploads as it does after a full download of the
// same file into the same box, but for the stale slots past the file's
// events, which the update disables by clearing their days.
TEST(RoundTrip, UpdateLeavesTheBoxAsAFullDownloadDoes) {
  constexpr int kFiles = 50;
  x10test::RandomTables tables(19961223);
  x10test::RandomTables earlier(4711);
  x10test::TempDir dir;
  const std::string file = dir.file("table.evt"),
                    upload = dir.file("upload.evt");
  int stale_seen = 0, changed_seen = 0;
  for (int n = 0; n < kFiles; ++n) {
    SCOPED_TRACE("file " + std::to_string(n));
    cp290sim::Memory table = tables.next();
    upload_of(table, file);
    // The box before: another table, or this file's events with a few
    // changed (a day later in the season).
    cp290sim::Memory before = earlier.next();
    if (n % 3 == 2) {
      std::string first;
      before = after_run(cp290sim::Memory{}, {"-q", file}, first);
      for (int slot = n % 7; slot < cp290sim::kSlotCount; slot += 9)
        before.slots[slot][3] ^= 1;
    }

    std::string output;
    cp290sim::Memory downloaded = after_run(before, {"-q", file}, output);
    cp290sim::Memory updated = after_run(before, {"-u", file}, output);
    const int events = static_cast<int>(x10test::packed_records(table).size());
    int stale = 0;
    for (int slot = events; slot < cp290sim::kSlotCount; ++slot) {
      if (!downloaded.used(slot) || downloaded.slots[slot][1] == 0) continue;
      downloaded.slots[slot][1] = 0;
      ++stale;
    }
    stale_seen += stale > 0;
    changed_seen += output.find(", 0 sent,") == std::string::npos;
    EXPECT_NE(output.find(std::to_string(events) + " events: "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("all verified."), std::string::npos) << output;
    if (stale > 0) {
      EXPECT_NE(output.find(std::to_string(stale) + " stale slot"),
                std::string::npos)
          << output;
    }
    ASSERT_EQ(upload_of(updated, upload), upload_of(downloaded, upload));
  }
  EXPECT_GT(stale_seen, 10);
  EXPECT_GT(changed_seen, 40);
}

}  // namespace
