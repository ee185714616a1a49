// telmiras as a process against cp290sim with a state file: events go into
// the lowest free slots, and no stored event is touched, also when the
// statement has more events than the box has room for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace x10test {
namespace {

using SlotMap = std::map<int, std::string>;  // slot: its eight bytes in hex

// The slot lines of a state file, without their trailing comments.
SlotMap slots_of(const std::string& state) {
  SlotMap slots;
  std::size_t at = 0;
  while ((at = state.find("slot ", at)) != std::string::npos) {
    if (at == 0 || state[at - 1] == '\n') {
      int slot = -1, length = 0;
      if (std::sscanf(state.c_str() + at, "slot %d %n", &slot, &length) == 1)
        slots[slot] = state.substr(at + length, 23);
    }
    at += 5;
  }
  return slots;
}

// A state file with the given slots in use, each at a time of its own.
SlotMap write_state(const std::string& path, const std::vector<int>& used) {
  std::ofstream out(path);
  out << "base J\n";
  SlotMap slots;
  for (int slot : used) {
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "08 7F %02X %02X 80 00 F0 02", slot / 60,
                  slot % 60);
    out << "slot " << slot << " " << bytes << "\n";
    slots[slot] = bytes;
  }
  return slots;
}

RunResult telmiras(const Simulator& sim, std::vector<std::string> args) {
  RunOptions options;
  options.device = sim.device();
  return run_program("telmiras", args, options);
}

const std::string kLocating =
    "Please wait, locating available event addresses.\n";

TEST(TelmirasE2e, OneEventIntoTheLowestFreeSlot) {
  TempDir dir;
  std::string state = dir.file("box.state");
  SlotMap expected = write_state(state, {0, 1, 2, 4});
  Simulator sim({"--start", "Tue 07:45"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r =
      telmiras(sim, {"units", "1,2", "on", "300", "normal", "mon,tue"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kLocating + "Sending timer event(s).\nEvent 4 sent.");
  EXPECT_EQ(sim.stop(), 0);

  // House A, units 1 and 2, on at 03:00, normal, Monday and Tuesday.
  expected[3] = "08 03 03 00 C0 00 60 02";
  std::string saved = read_file(state);
  EXPECT_EQ(slots_of(saved), expected) << saved;
  EXPECT_NE(saved.find("base J\n"), std::string::npos)
      << saved;  // no base house code sent
}

// Numbers past 16 bits are out of range, not wrapped into unit 1, COM2 or
// COM1: the line error or the port message, and no event sent.
TEST(TelmirasE2e, NumbersPastSixteenBitsAreOutOfRange) {
  TempDir dir;
  std::string state = dir.file("box.state");
  SlotMap expected = write_state(state, {0});
  Simulator sim({"--start", "Tue 07:45"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();
  struct Case {
    std::vector<std::string> args;
    const char* x10com;
    std::string out;
    // clang-format off
  } cases[] = {
      {{"units", "65537", "on", "100"}, nullptr,
       kLocating + "Sending timer event(s).\n"
                   " *** units 65537 on 100\n *** Bad unit after 'UNITS'.  Unit value not set.\n"
                   " *** 65537\n\n"
                   " *** units 65537 on 100\n *** No units specified, no events downloaded.\n"},
      {{"-c", "65538", "units", "1", "on", "100"}, nullptr,
       "Invalid COM port.  Only 1 and 2 are currently supported.\n"},
      {{"units", "1", "on", "100"}, "65537", "Invalid COM port.  Only 1 and 2 are allowed.\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunOptions options;
    options.device = sim.device();
    if (c.x10com) options.env = {std::string("X10COM=") + c.x10com};
    RunResult r = run_program("telmiras", c.args, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(sim.log().find("request 3"), std::string::npos) << sim.log();
  EXPECT_EQ(slots_of(read_file(state)), expected);
}

TEST(TelmirasE2e, RepeatStoresTwoEvents) {
  TempDir dir;
  std::string state = dir.file("box.state");
  SlotMap expected = write_state(state, {0, 2});
  Simulator sim({"--start", "Tue 07:45"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r = telmiras(sim, {"house", "b", "unit", "5", "dim(21:30)", "level",
                               "7", "everyday", "rep"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kLocating +
                       "Sending timer event(s).\nEvent 2 sent.\nEvent 4 sent.");
  EXPECT_EQ(sim.stop(), 0);

  expected[1] = "08 7F 15 1E 08 00 E0 75";
  expected[3] = "08 7F 15 1F 08 00 E0 75";
  EXPECT_EQ(slots_of(read_file(state)), expected) << read_file(state);
}

TEST(TelmirasE2e, OneFreeSlotForTwoEvents) {
  TempDir dir;
  std::string state = dir.file("box.state");
  std::vector<int> used;
  for (int slot = 0; slot < 128; ++slot)
    if (slot != 100) used.push_back(slot);
  SlotMap expected = write_state(state, used);
  Simulator sim({"--start", "Tue 07:45"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();

  RunResult r = telmiras(sim, {"units", "1", "on", "100", "off", "200"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.out, kLocating +
                       "Sending timer event(s).\nEvent 101 sent."
                       "Event not sent.  Event storage exhausted.\n");
  EXPECT_EQ(sim.stop(), 0);

  expected[100] = "08 00 01 00 80 00 60 02";
  EXPECT_EQ(slots_of(read_file(state)), expected);

  // Now full: the table counts as not read, and nothing is sent.
  Simulator again({"--start", "Tue 07:45"}, state);
  ASSERT_TRUE(again.ok()) << again.error();
  r = telmiras(again, {"units", "1", "on", "100"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(
      r.out,
      kLocating +
          "** No event(s) sent.  Failure to upload event address information.\n");
  EXPECT_EQ(again.stop(), 0);
  EXPECT_EQ(again.log().find("request 3"), std::string::npos) << again.log();
  EXPECT_EQ(slots_of(read_file(state)), expected);
}

TEST(TelmirasE2e, HelpVersionAndUsageErrorsNeverTouchThePort) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult question = telmiras(sim, {"?"});
  EXPECT_EQ(question.exit_code, 0);
  EXPECT_EQ(question.out.size(), 10u * 80u) << question.out;
  EXPECT_NE(question.out.find(
                "TELMIRAS v3.00 Event download utility for the X10 Powerhouse"),
            std::string::npos)
      << question.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{}}) {
    RunResult help = telmiras(sim, args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, question.out);
  }

  RunResult version = telmiras(sim, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "telmiras 3.00\n");
  EXPECT_EQ(version.err, "");

  RunResult bad = telmiras(sim, {"-c", "3", "units", "1", "on", "100"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out,
            "Invalid COM port.  Only 1 and 2 are currently supported.\n");
  RunResult missing = telmiras(sim, {"-c"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "No COM port entered.  Enter TELMIRAS ? for help.\n");
  EXPECT_EQ(sim.log().find("received"), std::string::npos) << sim.log();
}

}  // namespace
}  // namespace x10test
