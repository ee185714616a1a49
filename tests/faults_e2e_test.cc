// The programs facing a faulty box: each ends within its bounded waits with
// its own message and exit code. Cases that must wait out a real reply
// timeout (4 to 5 s) are separate tests so that ctest can run them side by
// side.
#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/pty_pair.h"

namespace x10test {
namespace {

const char kPasketFailure[] = "\n**  ERROR  Unexpected or no reply from Powerhouse.\n";

RunResult run(const Simulator& sim, const char* program, std::vector<std::string> args) {
  RunOptions options;
  options.device = sim.device();
  options.has_input = true;  // empty: QUENDAL's prompts see the end at once
  options.timeout_ms = 40000;
  return run_program(program, args, options);
}

Simulator faulty(const char* fault) { return Simulator({"--start", "Tue 07:45", "--fault", fault}); }

TEST(FaultsE2e, NoReply) {
  Simulator sim({"--start", "Tue 07:45", "--fault", "no-reply"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"a1", "on"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::string("Waiting for command upload.\n") + kPasketFailure);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(sim.log().find("lost, not executed, no reply"), std::string::npos) << sim.log();
  EXPECT_EQ(sim.log().find("power line"), std::string::npos);
}

TEST(FaultsE2e, LateReplyWithinTheTimeoutStillCounts) {
  Simulator sim({"--start", "Tue 07:45", "--fault", "delay=2000"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"-w", "a1", "on"});
  EXPECT_EQ(r.out, "Command Successful.\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(FaultsE2e, CutFrameFailsAfterTheTimeout) {
  Simulator sim({"--start", "Tue 07:45", "--fault", "cut=6"});  // the sync, no status
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"-w", "a1", "on"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, kPasketFailure);
  EXPECT_EQ(r.exit_code, 3);
}

TEST(FaultsE2e, StatusBytesAreJudgedPerRequest) {
  struct Case {
    const char* fault;
    const char* program;
    std::vector<std::string> args;
    const char* out;
    int code;
  } cases[] = {
      // A direct command without echo needs status 1; setting the clock
      // takes 0 or 1.
      {"status=0", "pasket", {"-w", "a1", "on"}, kPasketFailure, 3},
      {"status=0", "quendal", {"-s"}, "Setting Powerhouse time to Tue Mar 05 07:45:30 1996\n", 0},
      {"status=2", "quendal", {"-s"},
       "Setting Powerhouse time to Tue Mar 05 07:45:30 1996\n"
       "** Failure to download DOS time to X10.\n",
       3},
      // With the echo awaited the status is read but not judged.
      {"status=0", "pasket", {"b16", "dim", "7"},
       "Waiting for command upload.\nCommand Successful.\n", 0},
  };
  for (const Case& c : cases) {
    Simulator sim = faulty(c.fault);
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, c.program, c.args);
    EXPECT_EQ(r.out, c.out) << c.fault << " " << c.program;
    EXPECT_EQ(r.exit_code, c.code) << c.fault << " " << c.program;
  }
}

TEST(FaultsE2e, WrongChecksums) {
  {
    Simulator sim = faulty("checksum");
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, "quendal", {});
    EXPECT_EQ(r.out, "** Failure to change X10 time.\n");
    EXPECT_EQ(r.exit_code, 3);
    r = run(sim, "quendal", {"-g"});
    EXPECT_EQ(r.out, "** Failure to set DOS time from X10.\n");
    EXPECT_EQ(r.exit_code, 3);
  }
  Simulator sim = faulty("checksum");  // on the report frame of a direct command
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"a1", "on"});
  EXPECT_EQ(r.out, std::string("Waiting for command upload.\n") + kPasketFailure);
  EXPECT_EQ(r.exit_code, 3);
}

TEST(FaultsE2e, NoiseBeforeTheSyncIsSkipped) {
  Simulator sim = faulty("noise=40");
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"b16", "dim", "7"});
  EXPECT_EQ(r.out, "Waiting for command upload.\nCommand Successful.\n");
  EXPECT_EQ(r.exit_code, 0);
  r = run(sim, "quendal", {"-g"});
  EXPECT_EQ(r.out, "Setting DOS time to 07:45\n");
  EXPECT_EQ(r.exit_code, 0);
}

// A thousand bytes of noise arrive at once, four times what the program's
// receive queue holds, before the sync.
TEST(FaultsE2e, LongNoiseBeforeTheSyncIsSkipped) {
  Simulator sim = faulty("noise=1000");
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"b16", "dim", "7"});
  EXPECT_EQ(r.out, "Waiting for command upload.\nCommand Successful.\n");
  EXPECT_EQ(r.exit_code, 0);
}

// A silent box, and on the line an acknowledgement that came before the
// program opened the port: it is not taken as the reply.
TEST(FaultsE2e, StaleReplyOnTheLineIsNotTheAnswer) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  ASSERT_TRUE(pty.write(std::string(6, '\xFF') + "\x01"));
  RunOptions options;
  options.device = pty.slave_path();
  options.timeout_ms = 40000;
  RunResult r = run_program("pasket", {"-w", "a1", "on"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, kPasketFailure);
  EXPECT_EQ(r.exit_code, 3);
}

// A report frame (house A unit 1 on: 1 62 00 80 00 E2) comes before the
// reply. Whatever follows a sync is read as the reply, so:
TEST(FaultsE2e, ReportInTheMiddleOfTheWait) {
  {
    // its first byte, 1, is taken as the acknowledgement;
    Simulator sim = faulty("report-mid");
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, "pasket", {"-w", "a1", "on"});
    EXPECT_EQ(r.out, "Command Successful.\n");
    EXPECT_EQ(r.exit_code, 0);
  }
  {
    // with the echo awaited, the acknowledgement's sync starts the "report",
    // whose checksum then fails;
    Simulator sim = faulty("report-mid");
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, "pasket", {"a1", "on"});
    EXPECT_EQ(r.out, std::string("Waiting for command upload.\n") + kPasketFailure);
    EXPECT_EQ(r.exit_code, 3);
  }
  // and its four bytes, whose checksum matches, are read as the clock:
  // minutes 0x62, hours 0, day 0x80.
  Simulator sim = faulty("report-mid");
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "quendal", {"-g"});
  EXPECT_EQ(r.out.rfind("Setting DOS time to 00:98\n", 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace x10test
