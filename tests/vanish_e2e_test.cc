// The box going away in the middle of a run (the simulator killed, as a USB
// adapter pulled): the program sees the device gone, says so naming it, and
// ends with its failure message and status 3 instead of waiting out a
// reply timeout for every exchange left.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace x10test {
namespace {

TEST(VanishE2e, FullDownloadToABoxKilledAfterTheTenthEventEndsSoon) {
  TempDir dir;
  const std::string events = dir.file("full.evt");
  {
    std::ofstream out(events);
    for (int i = 0; i < 128; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "house c unit %d on %02d:%02d everyday\n", i % 16 + 1,
                    i / 60, i % 60);
      out << line;
    }
  }
  // At the line's own pace, so that most of the download is still to come.
  Simulator sim({"--pace", "--start", "Tue 09:00"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions options;
  options.device = sim.device();
  options.timeout_ms = 90000;  // far beyond the bound, far below 128 timeouts
  RunResult r;
  std::thread korvand([&] { r = run_program("korvand", {events}, options); });
  bool tenth = sim.wait_for_log("request 3: slot 9 ", 60000);
  kill(sim.pid(), SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  korvand.join();
  auto after_kill = std::chrono::steady_clock::now() - killed;
  ASSERT_TRUE(tenth) << sim.log();

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(after_kill).count(), 30);
  EXPECT_NE(r.err.find("COM1 (" + sim.device() + "): the device has gone away"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Event download failed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace x10test
