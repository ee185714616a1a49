// korvand -u as a process against cp290sim on a pty: after it, BRESTOL's
// upload of the box is the upload after a full download of the same file;
// and a fault on the line at the table read or at the read-back leaves the
// state file with no slot written that the update had not proven to differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/support/harness.h"
#include "tests/support/random_table.h"

namespace x10test {
namespace {

// The help screen's sample, its random times taken out.
const char kSample[] =
    "latitude 35 longitude 78 ; latitude and longitude for Raleigh, NC\n"
    "print \"\\nSurise is \",sunrise,\".  Sunset is \",sunset,\".\\n\"\n"
    "beep 880      ; Tell the world we're alive\n"
    "define water_heater house j unit 4  ; Water Heater is at J4\n"
    "define porch_lamp   house l unit 3  ; Porch Lamp is at L3\n"
    "base j        ; Base housecode used by the 8 buttons on the CP290.\n"
    "porch_lamp   on (sunset)  normal everyday\n"
    "porch_lamp   off(sunrise) normal everyday\n"
    "water_heater on(6:00)  off(7:15)         normal weekdays\n"
    "water_heater on(7:00)  off(8:15)         normal Sat, Sun\n"
    "water_heater on(17:00) off(18:15)        normal Mon, Tue, Wed\n"
    "water_heater on(14:00) off(17:15)        normal Thu, Fri, Sat, Sun\n";

// The box's clock at the start of a week: no minute boundary fires an event
// into a reply while a run lasts.
const std::vector<std::string> kStart = {"--start", "Mon 00:00:01"};

std::string state_text(const cp290sim::Memory& memory) {
  cp290sim::SavedState state;
  state.memory = memory;
  // Today and tomorrow events as stored on a Monday, to fire on the Tuesday.
  for (int slot = 0; slot < cp290sim::kSlotCount; ++slot) {
    if (memory.used(slot) &&
        (memory.slots[slot][0] == 4 || memory.slots[slot][0] == 2))
      state.memory.fire_day[slot] = 2;
  }
  return cp290sim::format_state(state);
}

// The state file's base and slot lines: what the box holds.
std::string held(const std::string& state) {
  std::string lines;
  std::size_t at = 0;
  while (at < state.size()) {
    std::size_t end = state.find('\n', at);
    if (end == std::string::npos) end = state.size();
    std::string line = state.substr(at, end - at);
    if (line.starts_with("base ") || line.starts_with("slot "))
      lines += line.substr(0, line.find('#')) + "\n";
    at = end + 1;
  }
  return lines;
}

struct Outcome {
  RunResult result;
  std::string state;
};

// korvand with args, then the file on a box that starts from state; what it
// printed and the box's state afterwards.
Outcome korvand_on(const TempDir& dir, const std::string& state,
                   std::vector<std::string> args, const std::string& file,
                   const std::vector<std::string>& sim_args = {}) {
  std::string path = dir.write("box.state", state);
  std::vector<std::string> all = kStart;
  all.insert(all.end(), sim_args.begin(), sim_args.end());
  Simulator sim(all, path);
  EXPECT_TRUE(sim.ok()) << sim.error();
  RunOptions options;
  options.device = sim.device();
  options.fake_time = "2026-06-21 12:00:00";
  args.push_back(file);
  Outcome run{run_program("korvand", args, options), ""};
  EXPECT_EQ(sim.stop(), 0);
  run.state = read_file(path);
  return run;
}

// BRESTOL's file for a box holding state, without its header (the PC's and
// the box's clocks at the time of the upload).
std::string upload(const TempDir& dir, const std::string& state) {
  Simulator sim(kStart, dir.write("up.state", state));
  EXPECT_TRUE(sim.ok()) << sim.error();
  RunOptions options;
  options.device = sim.device();
  std::string file = dir.file("up.evt");
  RunResult r = run_program("brestol", {"-q", file}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string text = read_file(file);
  std::size_t body = 0;
  for (int line = 0; line < 6 && body != std::string::npos; ++line)
    body = text.find('\n', body) + 1;
  return text.substr(body);
}

// The state with the days of the stale slots from `from` on cleared, as the
// update leaves them.
std::string disabled_from(const std::string& state, int from) {
  cp290sim::SavedState saved;
  std::string error;
  EXPECT_TRUE(cp290sim::parse_state(state, saved, error)) << error;
  for (int slot = from; slot < cp290sim::kSlotCount; ++slot) {
    if (saved.memory.used(slot)) saved.memory.slots[slot][1] = 0;
  }
  return cp290sim::format_state(saved);
}

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(UpdateE2e, HelpSampleUploadsAsAfterAFullDownload) {
  TempDir dir;
  std::string sample = dir.write("sample.evt", kSample);
  // Before: an empty box, and one holding an earlier download with a later
  // sunset, base A and two events more.
  std::string earlier_file = dir.write(
      "earlier.evt", replaced(replaced(kSample, "(sunset)", "(sunset + 0:01)"),
                              "base j", "base a") +
                         "house a unit 1 on 1:00 off 2:00 normal everyday\n");
  Outcome earlier = korvand_on(dir, "", {"-q"}, earlier_file);
  ASSERT_EQ(earlier.result.exit_code, 0) << earlier.result.out;
  struct Case {
    const char* name;
    std::string before, summary;
  };
  const Case cases[] = {
      {"empty box", "",
       "\n10 events: 0 unchanged, 10 sent, all verified.\nBase house code set to J.\n"},
      {"earlier download", earlier.state,
       "\n10 events: 9 unchanged, 1 sent, all verified.\nBase house code set to J.\n"
       "2 stale slots past the file's last event disabled: 10, 11.\n"
       " Slot 10: House A  units(1)        on  (01:00)                             normal     everyday\n"
       " Slot 11: House A  units(1)                      off (02:00)               normal     everyday\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome full = korvand_on(dir, c.before, {"-q"}, sample);
    Outcome update = korvand_on(dir, c.before, {"-u"}, sample);
    ASSERT_EQ(full.result.exit_code, 0) << full.result.out;
    ASSERT_EQ(update.result.exit_code, 0)
        << update.result.out << update.result.err;
    EXPECT_TRUE(update.result.out.ends_with(c.summary)) << update.result.out;
    // A full download leaves the stale slots 10 and 11 live.
    EXPECT_EQ(upload(dir, update.state),
              upload(dir, disabled_from(full.state, 10)));
    Outcome again = korvand_on(dir, update.state, {"-u"}, sample);
    EXPECT_TRUE(again.result.out.ends_with(
        "\n10 events: 10 unchanged, 0 sent, all verified.\n"))
        << again.result.out;
    EXPECT_EQ(held(again.state), held(update.state));
  }
}

// An event TELMIRAS added after the download is past the file's last event:
// the update disables it and names it in the file's words, and that line,
// put in the file, brings it back as it was.
TEST(UpdateE2e, AStaleEventIsNamedInTheFilesWords) {
  TempDir dir;
  std::string sample = dir.write("sample.evt", kSample);
  Outcome full = korvand_on(dir, "", {"-q"}, sample);
  ASSERT_EQ(full.result.exit_code, 0) << full.result.out;
  std::string added;
  {
    Simulator sim(kStart, dir.write("box.state", full.state));
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunOptions options;
    options.device = sim.device();
    RunResult r = run_program(
        "telmiras", {"house", "c", "unit", "2", "on", "21:30", "everyday"},
        options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(sim.stop(), 0);
    added = read_file(dir.file("box.state"));
  }
  Outcome update = korvand_on(dir, added, {"-u"}, sample);
  ASSERT_EQ(update.result.exit_code, 0) << update.result.out;
  const std::string named =
      "\n1 stale slot past the file's last event disabled: 10.\n Slot 10: ";
  std::size_t at = update.result.out.find(named);
  ASSERT_NE(at, std::string::npos) << update.result.out;
  std::string line = update.result.out.substr(at + named.size());
  ASSERT_TRUE(line.ends_with("\n")) << update.result.out;
  EXPECT_TRUE(line.starts_with("House C  ")) << line;

  Outcome again = korvand_on(dir, update.state, {"-u"},
                             dir.write("kept.evt", kSample + line));
  ASSERT_EQ(again.result.exit_code, 0) << again.result.out;
  EXPECT_TRUE(again.result.out.ends_with(
      "\n11 events: 10 unchanged, 1 sent, all verified.\n"))
      << again.result.out;
  EXPECT_EQ(held(again.state), held(added));
}

// Random tables of the round-trip generator through both programs: the
// table's file updated into a box holding the same table with some times
// moved, and downloaded in full into the same box.
TEST(UpdateE2e, RandomFilesUploadAsAfterAFullDownload) {
  RandomTables tables(1223);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("table " + std::to_string(n));
    TempDir dir;
    cp290sim::Memory table = tables.next();
    if (n == 0) table = tables.next();  // the full one, not the empty one
    std::string file = dir.file("f.evt");
    {
      Simulator box(kStart, dir.write("t.state", state_text(table)));
      ASSERT_TRUE(box.ok()) << box.error();
      RunOptions options;
      options.device = box.device();
      ASSERT_EQ(run_program("brestol", {"-q", file}, options).exit_code, 0);
    }
    cp290sim::Memory before = table;
    for (int slot = n; slot < cp290sim::kSlotCount; slot += 5) {
      if (before.used(slot))
        before.slots[slot][3] =
            static_cast<uint8_t>((before.slots[slot][3] + 1) % 60);
    }
    const int events = static_cast<int>(packed_records(table).size());
    Outcome full = korvand_on(dir, state_text(before), {"-q"}, file);
    Outcome update = korvand_on(dir, state_text(before), {"-u"}, file);
    ASSERT_EQ(full.result.exit_code, 0) << full.result.out;
    ASSERT_EQ(update.result.exit_code, 0)
        << update.result.out << update.result.err;
    EXPECT_NE(
        update.result.out.find("\n" + std::to_string(events) + " events: "),
        std::string::npos)
        << update.result.out;
    EXPECT_EQ(upload(dir, update.state),
              upload(dir, disabled_from(full.state, events)));
  }
}

// Requests of the update below: 1 the clock, 2 the table, 3 the one moved
// event, 4 the table read back.
TEST(UpdateE2e, FaultsAtTheReadAndTheReadBackWriteNothingUnproven) {
  TempDir dir;
  std::string sample = dir.write("sample.evt", kSample);
  Outcome first = korvand_on(dir, "", {"-q"}, sample);
  ASSERT_EQ(first.result.exit_code, 0);
  std::string moved =
      dir.write("moved.evt", replaced(kSample, "on(6:00)", "on(6:05)"));
  Outcome good = korvand_on(dir, first.state, {"-q"}, moved);
  ASSERT_NE(held(good.state), held(first.state));
  for (const char* fault : {"checksum", "cut=200", "report-mid"}) {
    for (int request : {2, 4}) {
      std::string option = std::string(fault) + "@" + std::to_string(request);
      SCOPED_TRACE(option);
      Outcome r =
          korvand_on(dir, first.state, {"-u"}, moved, {"--fault", option});
      EXPECT_EQ(r.result.exit_code, 3) << r.result.out;
      EXPECT_FALSE(r.result.timed_out);
      EXPECT_EQ(r.result.out.find("all verified"), std::string::npos)
          << r.result.out;
      // At the read nothing is sent; at the read-back only the moved event was.
      EXPECT_EQ(held(r.state), held(request == 2 ? first.state : good.state));
      EXPECT_NE(
          r.result.out.find(
              request == 2
                  ? "\n** Event table could not be read - no changes made to Powerhouse.\n"
                  : "\n** Event table could not be read back - the update is not verified.\n"),
          std::string::npos)
          << r.result.out;
    }
  }
}

}  // namespace
}  // namespace x10test
