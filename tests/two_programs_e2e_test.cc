// Two programs on one port at once (real processes, run as the CI runs them,
// root included): the second is refused with the device named, and the
// first's transfer completes as it does alone.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace x10test {
namespace {

// The slot lines of a state file: what the box holds.
std::string slots_of(const std::string& state) {
  std::istringstream in(state);
  std::string line, slots;
  while (std::getline(in, line))
    if (line.rfind("slot ", 0) == 0 || line.rfind("base ", 0) == 0) slots += line + "\n";
  return slots;
}

// How many requests the box received.
int requests_in(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find("received #"); at != std::string::npos;
       at = log.find("received #", at + 1))
    ++count;
  return count;
}

TEST(TwoProgramsE2e, SecondIsRefusedAndTheFirstsDownloadIsWhole) {
  TempDir dir;
  const std::string events = dir.file("twelve.evt");
  {
    std::ofstream out(events);
    for (int i = 0; i < 12; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "house e unit %d off 18:%02d weekdays\n", i + 1, i * 3);
      out << line;
    }
  }
  // The same download alone, as the reference.
  std::string alone_out, alone_slots;
  int alone_requests = 0;
  {
    Simulator sim({"--start", "Tue 09:00"}, dir.file("alone.state"));
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunOptions options;
    options.device = sim.device();
    RunResult r = run_program("korvand", {events}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    alone_out = r.out;
    EXPECT_EQ(sim.stop(), 0);
    alone_slots = slots_of(sim.state());
    alone_requests = requests_in(sim.log());
    ASSERT_NE(alone_slots.find("slot 11 "), std::string::npos) << alone_slots;
  }

  // At the line's pace, so that the second program comes mid-download.
  Simulator sim({"--pace", "--start", "Tue 09:00"}, dir.file("both.state"));
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions options;
  options.device = sim.device();
  RunResult first;
  std::thread korvand([&] { first = run_program("korvand", {events}, options); });
  bool started = sim.wait_for_log("request 3: slot 1 ", 20000);
  RunResult second = run_program("quendal", {"-g"}, options);
  std::string log_when_second_ended = sim.log();
  korvand.join();
  ASSERT_TRUE(started) << sim.log();
  // Still mid-download when the second program was done.
  EXPECT_EQ(log_when_second_ended.find("request 3: slot 11 "), std::string::npos)
      << log_when_second_ended;

  EXPECT_EQ(second.err, "quendal: COM1 (" + sim.device() + "): Device or resource busy\n");
  EXPECT_EQ(second.out, "** Failure to set DOS time from X10.\n");
  EXPECT_EQ(second.exit_code, 3);
  // Nothing of the second program's reached the box.
  EXPECT_EQ(requests_in(sim.log()), alone_requests) << sim.log();

  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.out, alone_out);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(slots_of(sim.state()), alone_slots);
}

}  // namespace
}  // namespace x10test
