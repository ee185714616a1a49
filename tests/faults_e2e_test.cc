// The programs facing a faulty box: each ends within its bounded waits with
// its own message and exit code. Cases that must wait out a real reply
// timeout (4 to 5 s) are separate tests so that ctest can run them side by
// side.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/pty_pair.h"

namespace x10test {
namespace {

const char kPasketFailure[] =
    "\n**  ERROR  Unexpected or no reply from Powerhouse.\n";

RunResult run(const Simulator& sim, const char* program,
              std::vector<std::string> args) {
  RunOptions options;
  options.device = sim.device();
  options.has_input = true;  // empty: QUENDAL's prompts see the end at once
  options.timeout_ms = 40000;
  return run_program(program, args, options);
}

Simulator faulty(const char* fault) {
  return Simulator({"--start", "Tue 07:45", "--fault", fault});
}

// korvand with args on a box paced at 600 baud with the faults: its run,
// the box's log and the log's lines of what the box was asked.
struct PacedKorvand {
  RunResult run;
  std::string log, requests;
};
PacedKorvand paced_korvand(const std::vector<std::string>& faults,
                           const std::vector<std::string>& args) {
  std::vector<std::string> sim_args = {"--pace", "--start", "Tue 07:45"};
  for (const std::string& fault : faults)
    sim_args.insert(sim_args.end(), {"--fault", fault});
  Simulator sim(sim_args);
  EXPECT_TRUE(sim.ok()) << sim.error();
  PacedKorvand k{run(sim, "korvand", args), sim.log(), {}};
  for (std::size_t at = k.log.find("received #"); at != std::string::npos;
       at = k.log.find("received #", at + 1))
    k.requests += k.log.substr(at, k.log.find('\n', at) - at) + "\n";
  return k;
}

TEST(FaultsE2e, NoReply) {
  Simulator sim = faulty("no-reply");
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"a1", "on"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out,
            std::string("Waiting for command upload.\n") + kPasketFailure);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "pasket: COM1 is " + sim.device() + ": set by X10COM1\n");
  EXPECT_NE(sim.log().find("lost, not executed, no reply"), std::string::npos)
      << sim.log();
  EXPECT_EQ(sim.log().find("power line"), std::string::npos);
}

TEST(FaultsE2e, LateReplyWithinTheTimeoutStillCounts) {
  Simulator sim = faulty("delay=2000");
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"-w", "a1", "on"});
  EXPECT_EQ(r.out, "Command Successful.\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(FaultsE2e, CutFrameFailsAfterTheTimeout) {
  Simulator sim = faulty("cut=6");  // the sync, no status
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
    // clang-format off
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
  // clang-format on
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
  Simulator sim =
      faulty("checksum");  // on the report frame of a direct command
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = run(sim, "pasket", {"a1", "on"});
  EXPECT_EQ(r.out,
            std::string("Waiting for command upload.\n") + kPasketFailure);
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
// reply. Whatever follows a sync is read as the reply where the reply is
// just a status byte.
TEST(FaultsE2e, ReportInTheMiddleOfTheWait) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    // clang-format off
  } cases[] = {
      // Its first byte, 1, is taken as the acknowledgement.
      {"pasket", {"-w", "a1", "on"}, "Command Successful.\n", 0},
      // With the echo awaited, the acknowledgement's sync starts the
      // "report", whose checksum then fails.
      {"pasket", {"a1", "on"}, std::string("Waiting for command upload.\n") + kPasketFailure, 3},
      // But the clock reply, shaped like a report, is told from it: the
      // report's minutes 0x62 are no clock, the reply right behind it is.
      {"quendal", {"-g"}, "Setting DOS time to 07:45\n", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    Simulator sim = faulty("report-mid");
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, c.program, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

// A report frame (house A unit 1 on: minutes 0x62 = 98, day 128) where the
// clock reply should be. With the reply 1.5 s behind it, every program that
// reads the clock reads the box's, 07:45 on Tuesday. With nothing behind it
// within a reply timeout, the frame, summed right, is the clock as the box
// gave it, shown as it stands.
TEST(FaultsE2e, ReportWhereTheClockReplyShouldBe) {
  TempDir dir;
  std::string events =
      dir.write("clock.evt", "print \"box \",quendal,\" \",x10day,\"\\n\"\n");
  std::string upload = dir.file("up.evt");
  const std::string box_clock =
      "*      CP290 time is 07:45\r\n*      CP290 day is Tuesday\r\n";
  struct Case {
    const char* fault;
    const char* program;
    std::vector<std::string> args;
    std::string out;
    std::string header;  // BRESTOL's clock lines
    // clang-format off
  } cases[] = {
      {"report-first=1500@1", "quendal", {"-g"}, "Setting DOS time to 07:45\n", ""},
      {"report-first=1500@1", "quendal", {},
       "Current Powerhouse time is 07:45\nEnter new time: \n"
       "Current Powerhouse day is Tuesday\nEnter new day: ", ""},
      {"report-first=1500@1", "korvand", {"-q", events}, "box 07:45 Tue\n", ""},
      {"report-first=1500@1", "korvand", {"-q", "-g", events},
       "Setting DOS time to 07:45\nbox 07:45 Tue\n", ""},
      {"report-first=1500@1", "telmiras", {"units", "1", "on", "10:00"},
       "Please wait, locating available event addresses.\nSending timer event(s).\n"
       "Event 1 sent.", ""},
      // BRESTOL reads the clock twice: for the base house code, then the time.
      {"report-first=1500@1", "brestol", {"-q", upload}, "", box_clock},
      {"report-first=1500@2", "brestol", {"-q", upload}, "", box_clock},
      {"report-only", "quendal", {"-g"}, "Setting DOS time to 00:98\n** DOS error setting time.\n", ""},
      {"report-only@1", "korvand", {"-q", events}, "box 00:98 ???\n", ""},
      {"report-only@2", "brestol", {"-q", upload}, "",
       "*      CP290 time is 00:98\r\n*      CP290 day is ??????\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.program);
    Simulator sim = faulty(c.fault);
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, c.program, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(sim.log().find("report sent: house A units 1 on (in"),
              std::string::npos)
        << sim.log();
    if (!c.header.empty()) {
      EXPECT_NE(read_file(upload).find(c.header), std::string::npos)
          << read_file(upload);
    }
  }
}

// A report in the wait for an event's status, and the next event refused:
// the report's first byte, 1, is not taken as the first event's status, and
// the second event is judged on its own reply. The report's first byte sent
// the second event's preamble, so the rest of the report and the status
// behind it came while that request was half sent: it reached the box whole.
TEST(FaultsE2e, ReportBeforeAnEventStatusThenARefusal) {
  {
    Simulator sim({"--start", "Tue 07:45", "--fault", "report-mid@3", "--fault",
                   "status=0@4"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r =
        run(sim, "telmiras", {"units", "1", "on", "100", "off", "200"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("\nEvent 1 sent. *** units 1 on 100 off 200\n"
                         " *** Event download failed, event number = 1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Event 2 sent."), std::string::npos) << r.out;
    EXPECT_NE(sim.log().find(
                  "received #4: 16 x FF, 03 08 00 08 00 02 00 80 00 60 03 ED"),
              std::string::npos)
        << sim.log();
  }
  // KORVAND reads the clock (request 1), sends the base house code (2), then
  // events 0 and 1 (3 and 4).
  struct Case {
    const char* report_at;
    const char* refused_at;
    const char* says;
  } cases[] = {
      {"report-mid@3", "status=0@4",
       "** Event download failed, event number = 1\n"},
      {"report-mid@2", "status=0@3",
       "** Event download failed, event number = 0\n"},
  };
  TempDir dir;
  std::string events =
      dir.write("two.evt", "house c unit 16 on 21:00 off 22:00 everyday\n");
  for (const Case& c : cases) {
    Simulator sim({"--start", "Tue 07:45", "--fault", c.report_at, "--fault",
                   c.refused_at});
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunResult r = run(sim, "korvand", {"-q", events});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3) << c.report_at << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.report_at << "\n"
                                                     << r.out;
    EXPECT_EQ(r.out.find("failed"), r.out.rfind("failed"))
        << c.report_at << "\n"
        << r.out;
  }
}

// Slots 0 to 9 and 100 to 110 in use, each at a time of its own so that a
// shifted table shows; the state file's slot lines.
std::vector<std::string> write_used_slots(const std::string& path) {
  std::ofstream out(path);
  out << "base J\n";
  std::vector<std::string> lines;
  for (int slot = 0; slot < 111; slot = slot == 9 ? 100 : slot + 1) {
    char line[64];
    std::snprintf(line, sizeof line, "slot %d 08 7F %02X %02X 80 00 60 02",
                  slot, slot / 60, slot % 60);
    out << line << "\n";
    lines.push_back(line);
  }
  return lines;
}

// The report in the wait of the clock read (request 1) or of the table
// upload (request 2) of an append: the used slots stay as they were. After
// the clock read the reply is found behind the report and the append goes
// on; a table read with a report in it fails, and then no slot counts free.
// A report in the wait for a line's last event, on a line paced at 600
// baud: its first byte passes for the status, and the rest comes while
// korvand reads on, prints the next line or ends the file. The run says and
// sends what it does with the plain refusal, in the same order.
TEST(FaultsE2e, ReportInALinesLastStatusWhileKorvandReadsOn) {
  TempDir dir;
  // clang-format off
  const char* files[] = {
      "unit 1 on 1:00\nunit 2 on 2:00\n",
      "unit 1 on 1:00\nprint \"next\\n\"\nunit 2 on 2:00\n",
      "unit 1 on 1:00\n",
  };
  // clang-format on
  for (const char* text : files) {
    SCOPED_TRACE(text);
    std::string events = dir.write("look.evt", text);
    // Requests: the clock, the base house code, then the first event.
    PacedKorvand plain = paced_korvand({"status=0@3"}, {"-q", events});
    EXPECT_EQ(plain.run.exit_code, 3);
    EXPECT_NE(
        plain.run.out.find("** Event download failed, event number = 0\n"),
        std::string::npos)
        << plain.run.out;
    PacedKorvand report =
        paced_korvand({"status=0@3", "report-mid@3"}, {"-q", events});
    EXPECT_EQ(report.run.exit_code, 3);
    EXPECT_EQ(report.run.out, plain.run.out);
    EXPECT_EQ(report.requests, plain.requests);
    EXPECT_NE(report.log.find("forced into the reply's wait"),
              std::string::npos)
        << report.log;
  }
}

// A report 100 ms after the clock reply of a plain download, on a line
// paced at 600 baud: it comes in the look behind the reply, which runs on
// while korvand reads the file, prints, beeps and sends the next preamble.
// The reading stands, and the run says and sends what it does without the
// report, in the same order.
TEST(FaultsE2e, ReportBehindTheConstantsClockWhileKorvandReadsOn) {
  TempDir dir;
  // clang-format off
  const char* files[] = {
      "unit 1 on 1:00\nunit 2 on 2:00\n",
      "print \"next\\n\"\nbeep 440\nunit 1 on 1:00\n",
      "print \"only\\n\"\n",
  };
  // clang-format on
  // What the box was asked, its preamble's length aside.
  auto asked = [](const std::string& requests) {
    return std::regex_replace(requests, std::regex("[0-9]+ x FF, "), "");
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    std::string events = dir.write("look.evt", text);
    PacedKorvand plain = paced_korvand({}, {events});
    EXPECT_EQ(plain.run.exit_code, 0) << plain.run.out;
    PacedKorvand report = paced_korvand({"report-after=100@1"}, {events});
    EXPECT_EQ(report.run.exit_code, 0);
    EXPECT_EQ(report.run.out, plain.run.out);
    EXPECT_EQ(asked(report.requests), asked(plain.requests));
    EXPECT_NE(report.log.find("100 ms after the answer"), std::string::npos)
        << report.log;
  }
}

TEST(FaultsE2e, ReportMidAppendWritesNoUsedSlot) {
  struct Case {
    const char* fault;
    const char* program;
    int code;
    int added;  // slots written, all of them free before
    const char* says;
    // clang-format off
  } cases[] = {
      {"report-mid@1", "korvand", 0, 2, "\n105 events remain available.\n"},
      {"report-mid@2", "korvand", 4, 0, "No download possible, event storage exhausted."},
      {"report-mid@1", "telmiras", 0, 1, "Event 11 sent."},
      {"report-mid@2", "telmiras", 3, 0, "Failure to upload event address information."},
  };
  // clang-format on
  for (const Case& c : cases) {
    TempDir dir;
    std::string state = dir.file("box.state");
    std::vector<std::string> used = write_used_slots(state);
    std::string events =
        dir.write("two.evt", "house c unit 16 on 21:00 off 22:00 everyday\n");
    Simulator sim({"--start", "Tue 07:45", "--fault", c.fault}, state);
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::vector<std::string> args = {"-a", events};
    if (std::string(c.program) == "telmiras")
      args = {"house", "c", "unit", "16", "on", "21:00"};
    RunResult r = run(sim, c.program, args);
    EXPECT_FALSE(r.timed_out) << c.program << " " << c.fault;
    EXPECT_EQ(r.exit_code, c.code) << c.program << " " << c.fault << "\n"
                                   << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos)
        << c.program << " " << c.fault << "\n"
        << r.out;
    EXPECT_EQ(sim.stop(), 0);

    std::string saved = read_file(state);
    for (const std::string& line : used)
      EXPECT_NE(saved.find("\n" + line), std::string::npos)
          << c.program << " " << c.fault << ": " << line << "\n"
          << saved;
    EXPECT_EQ(count_slot_lines(saved), int(used.size()) + c.added)
        << c.program << " " << c.fault << "\n"
        << saved;
  }
}

}  // namespace
}  // namespace x10test
