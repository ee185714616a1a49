// BRESTOL as a process against cp290sim holding the sample's six events: the
// file it writes, the empty box, and the faults the box can make.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/support/brestol_sample.h"
#include "tests/support/harness.h"

namespace x10test {
namespace {

const std::string kSampleScreen = "Receiving timer events" +
                                  std::string(6, '\xFA') +
                                  "\n6 events received.\n";

std::string sample_state(bool with_events) {
  cp290sim::SavedState state;
  state.memory.base_house = kSampleBase;
  for (std::size_t i = 0; with_events && i < kSampleRecords.size(); ++i)
    std::copy(kSampleRecords[i].begin(), kSampleRecords[i].end(),
              state.memory.slots[i].begin());
  if (with_events) {
    // Stored on the Saturday: today's fires then, tomorrow's on the Sunday.
    state.memory.fire_day[4] = 32;
    state.memory.fire_day_seen[4] = true;
    state.memory.fire_day[5] = 64;
  }
  return cp290sim::format_state(state);
}

// The sample box at Saturday 10:44, with faults, and the PC at the sample's date.
struct SampleBox {
  explicit SampleBox(std::vector<std::string> faults = {},
                     bool with_events = true) {
    std::string state = dir.write("box.state", sample_state(with_events));
    std::vector<std::string> args = {"--start", "Sat 10:44:00"};
    for (const std::string& fault : faults) {
      args.push_back("--fault");
      args.push_back(fault);
    }
    sim = std::make_unique<Simulator>(args, state);
  }
  // The box on COM1, unless env places it (or nothing) elsewhere.
  RunResult brestol(std::vector<std::string> args,
                    std::vector<std::string> env = {}) {
    RunOptions options;
    options.device = env.empty() ? sim->device() : "";
    options.fake_time = kSamplePcTime;
    options.env = std::move(env);
    return run_program("brestol", args, options);
  }

  TempDir dir;
  std::unique_ptr<Simulator> sim;
};

std::string dos_lines(std::vector<std::string>::const_iterator from,
                      std::vector<std::string>::const_iterator to) {
  std::string text;
  for (; from != to; ++from) text += *from + "\r\n";
  return text;
}

// The file with its header's date (line 2) checked only for its start: the
// PC clock runs on from the fake time.
void expect_file(const std::string& text, const std::string& expected) {
  const std::string date_line =
      "*  X10 Powerhouse event status for Sat Dec 21 10:45:";
  std::size_t line2 = text.find("\r\n") + 2;
  std::size_t line3 = text.find("\r\n", line2) + 2;
  ASSERT_GT(line3, line2) << text;
  EXPECT_EQ(text.substr(line2, date_line.size()), date_line) << text;
  std::size_t expected3 = expected.find("\r\n", expected.find("\r\n") + 2) + 2;
  EXPECT_EQ(text.substr(0, line2) + text.substr(line3),
            expected.substr(0, line2) + expected.substr(expected3));
}

TEST(BrestolE2e, WritesTheSampleFile) {
  SampleBox box;
  ASSERT_TRUE(box.sim->ok()) << box.sim->error();
  std::string out = box.dir.file("out.evt");
  RunResult r = box.brestol({out});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kSampleScreen);
  expect_file(read_file(out), sample_file_text());
  std::string log = box.sim->log();
  EXPECT_NE(log.find("request 5: upload event table, 6 slots used"),
            std::string::npos)
      << log;
}

TEST(BrestolE2e, EmptyBox) {
  SampleBox box({}, false);
  ASSERT_TRUE(box.sim->ok()) << box.sim->error();
  std::string out = box.dir.file("out.evt");
  RunResult r = box.brestol({out});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Receiving timer events\n0 events received.\n");
  expect_file(read_file(out),
              dos_lines(kSampleLines.begin(), kSampleLines.begin() + 7) +
                  "\r\n* 0 events received.\r\n");
}

TEST(BrestolE2e, FaultsOfTheBox) {
  const auto head = kSampleLines.begin();
  const std::string events = dos_lines(head, kSampleLines.end() - 2);
  struct Case {
    std::string fault;
    std::string screen;
    std::string file;
    // clang-format off
  } cases[] = {
      // Requests 1 and 2 read the base house code and the clock, 3 the table.
      {"status=0@3", "Receiving timer events",
       dos_lines(head, head + 7) + "\r\n\r\n** Bad status from event upload.\r\n"},
      // The status of a clock reading is not judged.
      {"status=0", "Receiving timer events",
       dos_lines(head, head + 7) + "\r\n\r\n** Bad status from event upload.\r\n"},
      {"checksum@3",
       "Receiving timer events" + std::string(6, '\xFA') +
           "\n\n** Bad checksum at end of event upload.  Received: 141, calc 140.\n"
           "\n6 events received.\n",
       events + "\r\n\r\n** Bad checksum at end of event upload.  Received: 141, calc 140.\r\n"
                "\r\n* 6 events received.\r\n"},
      // Sync, status and three records and a half.
      {"cut=36@3",
       "Receiving timer events" + std::string(3, '\xFA') +
           "\n\n** Bad checksum at end of event upload.  Received: -1, calc 82.\n"
           "\n3 events received.\n",
       dos_lines(head, head + 14) +
           "\r\n\r\n** Bad checksum at end of event upload.  Received: -1, calc 82.\r\n"
           "\r\n* 3 events received.\r\n"},
      {"checksum@1", "\n\n**  Error during upload of base house code.\n",
       dos_lines(head, head + 2) + "\r\n\r\n**  Error during upload of base house code.\r\n"},
      {"checksum@2", "\n\n**  Error during upload of X10 Time.\n",
       dos_lines(head, head + 2) + "\r\n\r\n**  Error during upload of X10 Time.\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SampleBox box({c.fault});
    ASSERT_TRUE(box.sim->ok()) << box.sim->error();
    std::string out = box.dir.file("out.evt");
    RunResult r = box.brestol({out});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, c.screen);
    expect_file(read_file(out), c.file);
  }
}

// A report frame in the middle of a reply, shaped like the clock reply and
// summed the same way: never taken for the base house code; the file holds
// the box's events or says which upload failed (a report inside the table
// shows as its bad checksum).
TEST(BrestolE2e, ReportInTheMiddleOfAReply) {
  for (const char* fault : {"report-mid@1", "report-mid@2", "report-mid@3"}) {
    SCOPED_TRACE(fault);
    SampleBox box({fault});
    ASSERT_TRUE(box.sim->ok()) << box.sim->error();
    std::string out = box.dir.file("out.evt");
    RunResult r = box.brestol({out});
    std::string text = read_file(out);
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out, kSampleScreen);
      expect_file(text, sample_file_text());
    } else {
      EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
      std::size_t base = text.find("\r\nBase ");
      if (base != std::string::npos) {
        EXPECT_EQ(text.substr(base, 10), "\r\nBase J\r\n");
      }
      EXPECT_NE(text.find("\r\n** "), std::string::npos) << text;
    }
  }
}

// The box on COM2: reached by -c in either form and case, by X10COM (read
// as a number), and -c wins over an X10COM that is not 1 or 2. An X10COM
// that is not 1 or 2 otherwise ends the run before the file is created.
TEST(BrestolE2e, PortChoice) {
  SampleBox box;
  ASSERT_TRUE(box.sim->ok()) << box.sim->error();
  const std::string com2 = "X10COM2=" + box.sim->device();
  const std::string com1 = "X10COM1=" + box.dir.file("no-such-device");
  const std::string invalid = "Invalid COM port.  Only 1 and 2 are allowed.\n";
  struct Case {
    std::vector<std::string> args;  // "@" stands for the file
    std::vector<std::string> env;
    int code;
    // clang-format off
  } cases[] = {
      {{"-c", "2", "@"}, {}, 0},
      {{"-C2", "@"}, {}, 0},
      {{"@"}, {"X10COM=2"}, 0},
      {{"@"}, {"X10COM= 2x"}, 0},
      {{"-c2", "@"}, {"X10COM=9"}, 0},
      {{"@"}, {"X10COM=3"}, 1},
      {{"@"}, {"X10COM=com2"}, 1},
      {{"@"}, {"X10COM="}, 1},
  };
  // clang-format on
  int n = 0;
  for (Case& c : cases) {
    const std::string out = box.dir.file("out" + std::to_string(++n) + ".evt");
    for (std::string& a : c.args)
      if (a == "@") a = out;
    c.env.push_back(com1);
    c.env.push_back(com2);
    SCOPED_TRACE(c.args[0] + " " + c.env[0]);
    RunResult r = box.brestol(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.out, kSampleScreen);
      expect_file(read_file(out), sample_file_text());
    } else {
      EXPECT_EQ(r.out, invalid);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST(BrestolE2e, FileThatCannotBeCreatedAsksTheBoxNothing) {
  SampleBox box;
  ASSERT_TRUE(box.sim->ok()) << box.sim->error();
  for (const std::string& name :
       {box.dir.file("missing/out.evt"), box.dir.path()}) {
    RunResult r = box.brestol({"-q", name});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out,
              "Open of '" + name + "' failed - no upload from Powerhouse.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(box.dir.file("missing")));
  EXPECT_EQ(box.sim->log().find("request"), std::string::npos)
      << box.sim->log();
}

// keep.evt against a silent box stays byte for byte, the failed upload goes
// to keep.evt.failed (named on standard error); a good box then replaces
// it. A FIFO nobody reads is refused at once.
TEST(BrestolE2e, FailedUploadKeepsTheOldFileAndAFifoIsRefused) {
  SampleBox silent({"no-reply"});
  ASSERT_TRUE(silent.sim->ok()) << silent.sim->error();
  const std::string keep = silent.dir.file("keep.evt");
  const std::string old_text =
      "* saved yesterday\r\nhouse a\r\nunit 1 on 06:00 everyday\r\n";
  silent.dir.write("keep.evt", old_text);
  RunResult r = silent.brestol({"-q", keep});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "\n\n**  Error during upload of base house code.\n");
  EXPECT_EQ(read_file(keep), old_text);
  std::string failed = read_file(keep + ".failed");
  const std::string error =
      "\r\n\r\n**  Error during upload of base house code.\r\n";
  ASSERT_GT(failed.size(), error.size());
  EXPECT_EQ(failed.substr(failed.size() - error.size()), error);
  EXPECT_EQ(r.err, "brestol: '" + keep +
                       "' is left as it was; the failed upload is in '" + keep +
                       ".failed'\nbrestol: COM1 is " + silent.sim->device() +
                       ": set by X10COM1\n");

  SampleBox good;
  ASSERT_TRUE(good.sim->ok()) << good.sim->error();
  r = good.brestol({"-q", keep});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_file(read_file(keep), sample_file_text());

  const std::string fifo = good.dir.fifo("fifo");
  const std::size_t logged = good.sim->log().size();
  auto start = std::chrono::steady_clock::now();
  r = good.brestol({"-q", fifo});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out,
            "Open of '" + fifo + "' failed - no upload from Powerhouse.\n");
  EXPECT_EQ(good.sim->log().find("received", logged), std::string::npos)
      << good.sim->log();
}

TEST(BrestolE2e, CommandLineErrorsAndHelp) {
  SampleBox box;
  ASSERT_TRUE(box.sim->ok()) << box.sim->error();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // null: the help screen
    // clang-format off
  } cases[] = {
      {{"-c2"}, 1, "No file name specified.  Enter BRESTOL ? for help.\n"},
      {{"-c", "5", "x.evt"}, 1, "Invalid COM port.  Only 1 and 2 are currently supported.\n"},
      {{"--version"}, 0, "brestol 3.00\n"},
      {{"?"}, 0, nullptr},
      {{"--help"}, 0, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunResult r = box.brestol(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    if (c.out) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_EQ(r.out.substr(0, 2), "\n\xD5");
      EXPECT_NE(
          r.out.find(
              "BRESTOL v3.00, Event upload utility for the X10 Powerhouse"),
          std::string::npos)
          << r.out;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("x.evt"));
  EXPECT_EQ(box.sim->log().find("request"), std::string::npos)
      << box.sim->log();
}

}  // namespace
}  // namespace x10test
