// The port of a program at a box taken or lost mid-run, with real processes
// as the CI runs them (root included): a second program on a port in use is
// refused with the device named while the first's download completes as it
// does alone; a box that goes away (the simulator killed, as a USB adapter
// pulled) is seen gone, named, and the program ends with its failure message
// and status 3 instead of waiting out a reply timeout for every exchange left.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/process.h"

namespace x10test {
namespace {

// An event file of count events, one to a line, each its own unit and time.
std::string event_file(const TempDir& dir, int count) {
  const std::string path = dir.file("events.evt");
  std::ofstream out(path);
  for (int i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "house c unit %d on %02d:%02d everyday\n",
                  i % 16 + 1, i / 60, i % 60);
    out << line;
  }
  return path;
}

// The slot lines of a state file: what the box holds.
std::string slots_of(const std::string& state) {
  std::istringstream in(state);
  std::string line, slots;
  while (std::getline(in, line))
    if (line.rfind("slot ", 0) == 0 || line.rfind("base ", 0) == 0)
      slots += line + "\n";
  return slots;
}

// How many requests the box received.
int requests_in(const std::string& log) {
  return count_text(log, "received #");
}

TEST(PortE2e, SecondIsRefusedAndTheFirstsDownloadIsWhole) {
  TempDir dir;
  const std::string events = event_file(dir, 12);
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
  std::thread korvand(
      [&] { first = run_program("korvand", {events}, options); });
  bool started = sim.wait_for_log("request 3: slot 1 ", 20000);
  RunResult second = run_program("quendal", {"-g"}, options);
  std::string log_when_second_ended = sim.log();
  korvand.join();
  ASSERT_TRUE(started) << sim.log();
  // Still mid-download when the second program was done.
  EXPECT_EQ(log_when_second_ended.find("request 3: slot 11 "),
            std::string::npos)
      << log_when_second_ended;

  // The holder of the port named, and at the end what COM1 was.
  EXPECT_TRUE(std::regex_match(
      second.err, std::regex("quendal: COM1 \\(" + sim.device() +
                             "\\): in use by pid [0-9]+ \\(" +
                             process_name("korvand") + "\\)\n"
                             "quendal: COM1 is " +
                             sim.device() + ": set by X10COM1\n")))
      << second.err;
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

TEST(PortE2e, FullDownloadToABoxKilledAfterTheTenthEventEndsSoon) {
  TempDir dir;
  const std::string events = event_file(dir, 128);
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
  EXPECT_LT(
      std::chrono::duration_cast<std::chrono::seconds>(after_kill).count(), 30);
  EXPECT_NE(r.err.find("COM1 (" + sim.device() + "): the device has gone away"),
            std::string::npos)
      << r.err;
  // The event that met the gone device fails; the run ends there.
  std::size_t failed = r.out.find("Event download failed");
  EXPECT_NE(failed, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Event download failed", failed + 1), std::string::npos)
      << r.out;
}

// A device that is not there: each program names it, fails its first
// exchange with its own message and status 3 (a gone device, no reply
// timeout waited out), and ends by saying what COM1 was.
TEST(PortE2e, MissingDeviceIsNamedAndFailsTheFirstExchange) {
  TempDir dir;
  const std::string events =
      dir.write("one.evt", "house a unit 1 on 06:00 everyday\n");
  const std::string device = dir.file("ttyUSB9");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string out;
    // clang-format off
  } cases[] = {
      {"pasket", {"a1", "on"},
       "Waiting for command upload.\n\n**  ERROR  Unexpected or no reply from Powerhouse.\n"},
      {"telmiras", {"units", "3", "on", "10:00"},
       "Please wait, locating available event addresses.\n** Failure to communicate with X10.\n"},
      {"brestol", {dir.file("up.evt")}, "\n\n**  Error during upload of base house code.\n"},
      {"quendal", {"-g"}, "** Failure to set DOS time from X10.\n"},
      {"korvand", {events},
       "\n** Failure to obtain X10 time to initialize macros.\n\n0 events processed.\n"},
      {"virsak", {"-q"}, "VIRSAK v1.0.  Press any key to exit.  Enter VIRSAK ? for help.\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RunOptions options;
    options.device = device;
    options.timeout_ms = 20000;
    RunResult r = run_program(c.program, c.args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.program + ": COM1 (" + device +
                         "): No such file or directory\n" + c.program +
                         ": COM1 is " + device + ": set by X10COM1\n");
  }
}

}  // namespace
}  // namespace x10test
