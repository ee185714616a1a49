// korvand as a process against cp290sim: a whole download of the sample
// event file, then append mode adding events only into free slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/harness.h"

namespace x10test {
namespace {

// Climbs from this source file's path to the directory above tests, then down into samples. It
// rests on __FILE__, so a relative compile path would make it depend on the working directory.
std::string sample_file() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() /
          "samples" / "sample.evt")
      .string();
}

// Pins the program's clock so that sunrise, sunset and day words give the same slots on every run.
// The date is a Sunday, matching the "Sun 12:00" each simulator here starts with.
RunOptions at_midsummer(const std::string& device) {
  RunOptions options;
  options.device = device;
  options.fake_time = "2026-06-21 12:00:00";
  return options;
}

TEST(KorvandE2e, SampleFileFillsSlotsFromZero) {
  TempDir dir;
  std::string state = dir.file("box.state");
  Simulator sim({"--start", "Sun 12:00"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r =
      run_program("korvand", {sample_file()}, at_midsummer(sim.device()));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Compared byte for byte, the spelling "Surise" included. One FA byte appears per event, ten in
  // all.
  EXPECT_EQ(r.out,
            "Processing timer events\nSurise is 05:05.  Sunset is 19:20.\n" +
                std::string(10, '\xFA') + "\n10 events processed.\n");
  // Stopped before the state is read, so the file cannot change under the checks.
  EXPECT_EQ(sim.stop(), 0);

  std::string saved = read_file(state);
  EXPECT_NE(saved.find("base J\n"), std::string::npos) << saved;
  // The loop below only proves that the listed slots exist; this count rules out extra ones.
  EXPECT_EQ(count_slot_lines(saved), 10) << saved;
  // The porch lamp (L3) at random times; the water heater (J4) as written.
  for (const char* line : {
           "\nslot 0 08 7F ",
           "\nslot 1 08 7F ",
           "\nslot 2 08 1F 06 00 10 00 F0 02",
           "\nslot 3 08 1F 07 0F 10 00 F0 03",
           "\nslot 4 08 60 07 00 10 00 F0 02",
           "\nslot 5 08 60 08 0F 10 00 F0 03",
           "\nslot 6 08 07 11 00 10 00 F0 02",
           "\nslot 7 08 07 12 0F 10 00 F0 03",
           "\nslot 8 08 78 0E 00 10 00 F0 02",
           "\nslot 9 08 78 11 0F 10 00 F0 03",
       }) {
    // The leading newline ties each match to the start of a line. The bytes after the slot number
    // begin with mode, day mask, hour and minute in hex: 12 0F in slot 7 is 18:15.
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  }
  std::size_t porch_on = saved.find("\nslot 0 ");
  ASSERT_NE(porch_on, std::string::npos);
  // Skips the random time: newline and "slot 0 " take 8 characters, "08 7F " 6 and the hour and
  // minute 6, so the fixed bytes start at 20.
  EXPECT_EQ(saved.substr(porch_on + 20, 11), "20 00 B0 02") << saved;
}

TEST(KorvandE2e, AppendModeUsesOnlyFreeSlots) {
  TempDir dir;
  std::string state = dir.file("box.state");
  std::string first = dir.file("first.evt"), more = dir.file("more.evt");
  // The temporary stream closes at the end of the statement, so the text is on disk before korvand
  // runs.
  std::ofstream(first) << "house b units 1 2 on 6:00 off 6:30 rep everyday\n";
  std::ofstream(more)
      << "base c ; refused in append mode\nhouse c unit 16 dim 21:00 level 5 sat\n"
      << "unit 15 on 22:00 tomorrow\n";
  Simulator sim({"--start", "Sun 12:00"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r =
      run_program("korvand", {"-q", first}, at_midsummer(sim.device()));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");

  r = run_program("korvand", {"-a", more}, at_midsummer(sim.device()));
  // The ignored base line alters the exit code, yet both events after it are still stored.
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  // 128 FA bytes for the table, then two for the new events; 128 slots less 4 old and 2 new leave
  // 122.
  EXPECT_EQ(
      r.out,
      "Append mode: Locating open event locations" + std::string(128, '\xFA') +
          "\nProcessing timer events\n** base c ; refused in append mode\n"
          "** APPEND MODE: This line is ignored.\n** \n" +
          std::string(2, '\xFA') + "\n122 events remain available.\n");
  EXPECT_EQ(sim.stop(), 0);

  std::string saved = read_file(state);
  EXPECT_EQ(count_slot_lines(saved), 6) << saved;
  // "rep" stores each switching again a minute later, so 6:00 and 6:30 fill four slots (1E is 30,
  // 1F is 31). "tomorrow" in slot 5 has mode 02 and an empty day mask.
  for (const char* line : {
           "\nslot 0 08 7F 06 00 C0 00 E0 02",
           "\nslot 1 08 7F 06 01 C0 00 E0 02",
           "\nslot 2 08 7F 06 1E C0 00 E0 03",
           "\nslot 3 08 7F 06 1F C0 00 E0 03",
           "\nslot 4 08 20 15 00 00 01 20 55",
           "\nslot 5 02 00 16 00 00 02 20 02",
       }) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  }
  EXPECT_NE(saved.find("base A\n"), std::string::npos)
      << saved;  // never sent by -a
}

// The box sends its whole table at once (no pacing), far more than the
// program's receive queue holds: append mode still finds the used slots
// where they are and writes into the first free one.
TEST(KorvandE2e, AppendModeReadsAFullTableSentAtOnce) {
  TempDir dir;
  std::string state = dir.file("box.state");
  std::string events = dir.file("one.evt");
  std::vector<std::string> used;
  {
    // The inner block closes the stream, so the simulator loads a complete file.
    std::ofstream out(state);
    out << "base J\n";
    for (int slot = 0; slot < 90; ++slot) {
      char line[64];
      // A different time in each slot, so a shifted table shows.
      std::snprintf(line, sizeof line, "slot %d 08 7F %02X %02X 80 00 60 02",
                    slot, slot / 60, slot % 60);
      // Slot 75, for example, gets 01 0F, which is 01:15.
      out << line << "\n";
      used.push_back(line);
    }
  }
  std::ofstream(events) << "house c unit 16 on 21:00 everyday\n";
  Simulator sim({"--start", "Sun 12:00"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r =
      run_program("korvand", {"-a", events}, at_midsummer(sim.device()));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Append mode: Locating open event locations" +
                std::string(128, '\xFA') +
                "\nProcessing timer events\xFA\n37 events remain available.\n");
  EXPECT_EQ(sim.stop(), 0);

  std::string saved = read_file(state);
  // The 90 slots prepared plus one appended; 128 - 91 gives the 37 reported above.
  EXPECT_EQ(count_slot_lines(saved), 91) << saved;
  for (const std::string& line : used)
    EXPECT_NE(saved.find("\n" + line), std::string::npos) << line << "\n"
                                                          << saved;
  // Slots 0 to 89 are taken, so 90 is the first free one; hour 15 hex is 21:00.
  EXPECT_NE(saved.find("\nslot 90 08 7F 15 00 00 01 20 02"), std::string::npos)
      << saved;
}

}  // namespace
}  // namespace x10test
