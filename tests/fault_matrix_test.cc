// Every program against every fault the stand-in box can make, one table:
// each run ends within its bounded waits with its own message and exit code,
// writes no slot it was not asked to write (the box's state file before and
// after), and leaves its terminal (a pty as controlling terminal and standard
// input, in line mode with echo) as it found it.
#include <signal.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/state_file.h"
#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tty_program.h"

namespace x10test {
namespace {

// Slots 0-9 and 100-110 hold events, each with its own minute, so that a
// table read shifted by a byte shows in the slot written.
const std::set<int> kUsedSlots = [] {
  std::set<int> used;
  for (int s = 0; s <= 9; ++s) used.insert(s);
  for (int s = 100; s <= 110; ++s) used.insert(s);
  return used;
}();

cp290sim::SavedState stored_events() {
  cp290sim::SavedState state;
  state.memory.base_house = 0xF0;  // J
  for (int s : kUsedSlots) {
    // normal, every day, 03:mm, unit 1, house J, on
    state.memory.slots[s] = {0x08, 0x7F, 3,    uint8_t(s % 60),
                             0x80, 0x00, 0xF0, 0x02};
  }
  return state;
}

const char kPasketFailure[] =
    "\n**  ERROR  Unexpected or no reply from Powerhouse.\n";
const char kKorvandDone[] = "\n105 events remain available.\n";
const char kKorvandNoRoom[] = "No download possible, event storage exhausted.";
const char kTelmirasDone[] = "\nEvent 12 sent.";
const char kTelmirasNoTable[] =
    "** No event(s) sent.  Failure to upload event address information.\n";
const char kBrestolDone[] = "\n21 events received.\n";
const char kBrestolBadSum[] =
    "\n\n** Bad checksum at end of event upload.  Received: ";
const char kQuendalDone[] = "Setting DOS time to 07:45\n";
const char kQuendalFailure[] = "** Failure to set DOS time from X10.\n";

struct Outcome {
  int exit_code;
  const char* text;  // in standard output; "" checks nothing
};

struct Row {
  const char* program;
  std::vector<std::string>
      args;                 // "@FILE" is an event file for it to read or write
  std::set<int> may_write;  // slots the run is asked to write
  std::vector<std::string> sim_args;
  int first_request;  // the request a fault is aimed at, 0 every request
  int key_after_ms;   // a key typed on the terminal after this long; -1 none
};

// korvand -a: the clock (request 1), the table (2), then one event per
// request into the first free slots, 10 and 11. telmiras the same. brestol
// reads the base house code and the clock, then the table (3). quendal
// -g reads the clock; pasket sends one direct command and awaits its echo;
// virsak sends nothing, shows what timer events report and ends on a key
// (a report takes it over two seconds: a byte every 20 hundredths at most;
// the first comes a second in).
const Row kKorvand = {
    "korvand", {"-a", "@FILE"}, {10, 11}, {"--start", "Tue 07:45:10"}, 2, -1};
const Row kTelmiras = {"telmiras",
                       {"house", "c", "unit", "2", "on", "6:00", "off", "7:00",
                        "normal", "everyday"},
                       {10, 11},
                       {"--start", "Tue 07:45:10"},
                       2,
                       -1};
const Row kBrestol = {"brestol", {"@FILE"}, {}, {"--start", "Tue 07:45:10"},
                      3,         -1};
const Row kQuendal = {"quendal", {"-g"}, {}, {"--start", "Tue 07:45:10"},
                      1,         -1};
const Row kPasket = {"pasket", {"a1", "on"}, {}, {"--start", "Tue 07:45:10"}, 1,
                     -1};
const Row kVirsak = {"virsak", {"-q"},
                     {},       {"--start", "Tue 02:59:58", "--speed", "60"},
                     0,        6000};

enum Fault {
  kNoReply,
  kDelay,
  kStatus,
  kChecksum,
  kCut,
  kNoise,
  kReportMid,
  kGone,
  kBurst,
  kGoneInScan
};
const char* const kFaultNames[] = {
    "NoReply", "Delay",     "WrongStatus", "BadChecksum", "CutFrame",
    "Noise",   "ReportMid", "DeviceGone",  "Burst",       "DeviceGoneInScan"};

struct Case {
  const Row* row;
  Fault fault;
  std::vector<Outcome> outcomes;  // any one of them
};

std::string fault_spec(const Case& c) {
  const char* cut = c.row == &kQuendal  ? "cut=8"
                    : c.row == &kPasket ? "cut=6"
                                        : "cut=50";
  const char* status = c.row == &kQuendal ? "status=2" : "status=0";
  const char* specs[] = {"no-reply",   "delay=8000", status,       "checksum",
                         cut,          "noise=40",   "report-mid", "no-reply",
                         "noise=3000", "no-reply"};
  std::string option = specs[c.fault];
  int request = c.row->first_request;
  if (c.fault == kGone && c.row->may_write.size())
    request = 3;  // while an event is stored
  if (request > 0) option.append("@").append(std::to_string(request));
  return option;
}

// What each program does (the first outcome is the sound one).
const Outcome kVirsakEnds = {0, "House J, Unit(1), On"};
const Outcome kGoneEnds3 = {3, ""};
// clang-format off
const std::vector<Case> kCases = {
    {&kKorvand, kNoReply, {{4, kKorvandNoRoom}}},
    {&kKorvand, kDelay, {{4, kKorvandNoRoom}}},
    {&kKorvand, kStatus, {{0, kKorvandDone}}},  // any status is taken for the table
    {&kKorvand, kChecksum, {{4, kKorvandNoRoom}}},
    {&kKorvand, kCut, {{4, kKorvandNoRoom}}},
    {&kKorvand, kNoise, {{0, kKorvandDone}}},
    {&kKorvand, kReportMid, {{0, kKorvandDone}, {4, kKorvandNoRoom}}},
    {&kKorvand, kGone, {{3, "** Event download failed, event number = 10\n"}}},
    {&kKorvand, kBurst, {{0, kKorvandDone}}},
    // Gone while the table is read: no slot is free, but not for lack of room.
    {&kKorvand, kGoneInScan, {kGoneEnds3}},

    {&kTelmiras, kNoReply, {{3, kTelmirasNoTable}}},
    {&kTelmiras, kDelay, {{3, kTelmirasNoTable}}},
    {&kTelmiras, kStatus, {{0, kTelmirasDone}}},
    {&kTelmiras, kChecksum, {{3, kTelmirasNoTable}}},
    {&kTelmiras, kCut, {{3, kTelmirasNoTable}}},
    {&kTelmiras, kNoise, {{0, kTelmirasDone}}},
    {&kTelmiras, kReportMid, {{0, kTelmirasDone}, {3, kTelmirasNoTable}}},
    {&kTelmiras, kGone, {{3, " *** Event download failed, event number = 10\n"}}},
    {&kTelmiras, kBurst, {{0, kTelmirasDone}}},
    {&kTelmiras, kGoneInScan, {{3, kTelmirasNoTable}}},

    {&kBrestol, kNoReply, {{3, ""}}},  // the status missing: the file says so
    {&kBrestol, kDelay, {{3, ""}}},
    {&kBrestol, kStatus, {{3, ""}}},  // the table needs status 1
    {&kBrestol, kChecksum, {{3, kBrestolBadSum}}},
    {&kBrestol, kCut, {{3, "** Bad checksum at end of event upload.  Received: -1, "}}},
    {&kBrestol, kNoise, {{0, kBrestolDone}}},
    {&kBrestol, kReportMid, {{0, kBrestolDone}, {3, ""}}},
    {&kBrestol, kGone, {{3, ""}}},
    {&kBrestol, kBurst, {{0, kBrestolDone}}},

    {&kQuendal, kNoReply, {{3, kQuendalFailure}}},
    {&kQuendal, kDelay, {{3, kQuendalFailure}}},
    {&kQuendal, kStatus, {{0, kQuendalDone}}},  // the clock's status is not judged
    {&kQuendal, kChecksum, {{3, kQuendalFailure}}},
    {&kQuendal, kCut, {{3, kQuendalFailure}}},
    {&kQuendal, kNoise, {{0, kQuendalDone}}},
    {&kQuendal, kReportMid, {{0, kQuendalDone}, {3, kQuendalFailure}}},
    {&kQuendal, kGone, {{3, kQuendalFailure}}},
    {&kQuendal, kBurst, {{0, kQuendalDone}}},

    {&kPasket, kNoReply, {{3, kPasketFailure}}},
    {&kPasket, kDelay, {{3, kPasketFailure}}},
    {&kPasket, kStatus, {{0, "Command Successful.\n"}}},  // not judged with the echo awaited
    {&kPasket, kChecksum, {{3, kPasketFailure}}},
    {&kPasket, kCut, {{3, kPasketFailure}}},
    {&kPasket, kNoise, {{0, "Command Successful.\n"}}},
    {&kPasket, kReportMid, {{0, "Command Successful.\n"}, {3, kPasketFailure}}},
    {&kPasket, kGone, {{3, kPasketFailure}}},
    {&kPasket, kBurst, {{0, "Command Successful.\n"}}},

    // The box's faults hit requests, and VIRSAK sends none: it shows the
    // timer reports all the same, and ends on the key.
    {&kVirsak, kNoReply, {kVirsakEnds}},
    {&kVirsak, kDelay, {kVirsakEnds}},
    {&kVirsak, kStatus, {kVirsakEnds}},
    {&kVirsak, kChecksum, {kVirsakEnds}},
    {&kVirsak, kCut, {kVirsakEnds}},
    {&kVirsak, kNoise, {kVirsakEnds}},
    {&kVirsak, kReportMid, {kVirsakEnds}},
    {&kVirsak, kGone, {kGoneEnds3}},
    {&kVirsak, kBurst, {kVirsakEnds}},
};
// clang-format on

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string program = info.param.row->program;
  program[0] = char(program[0] - 'a' + 'A');
  return program + kFaultNames[info.param.fault];
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.row->program << " --fault " << fault_spec(c);
}

cp290sim::SavedState read_state(const std::string& path) {
  cp290sim::SavedState state;
  std::string error;
  EXPECT_TRUE(cp290sim::parse_state(read_file(path), state, error)) << error;
  return state;
}

class FaultMatrix : public testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, EndsInTimeWithItsMessageAndTouchesNothingElse) {
  const Case& c = GetParam();
  const Row& row = *c.row;
  TempDir dir;
  const std::string state_path = dir.file("box.state");
  {
    std::string error;
    ASSERT_TRUE(cp290sim::save_state_file(state_path, stored_events(), error))
        << error;
  }
  const std::string event_file =
      dir.write("two.evt",
                "house c unit 2 on 6:00 normal everyday\n"
                "house c unit 3 off 7:00 normal everyday\n");
  std::vector<std::string> args;
  const std::string file =
      row.may_write.empty() ? dir.file("uploaded.evt") : event_file;
  for (const std::string& a : row.args) args.push_back(a == "@FILE" ? file : a);
  std::vector<std::string> sim_args = row.sim_args;
  sim_args.push_back("--fault");
  sim_args.push_back(fault_spec(c));
  const cp290sim::SavedState before = read_state(state_path);

  Simulator sim(sim_args, state_path);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // The device goes once the faulty request has come (VIRSAK sends none:
  // after a second); a key is typed when the row says so.
  const bool take_away = c.fault == kGone || c.fault == kGoneInScan;
  const int gone_at =
      row.may_write.empty() || c.fault == kGoneInScan ? row.first_request : 3;
  bool gone = false;
  TtyRun run = run_on_tty(
      row.program, args, sim.device(), "1996-03-05 07:45:30", 40000,
      [&](PtyPair& terminal, int elapsed_ms) {
        if (take_away && !gone) {
          bool due = gone_at > 0 ? sim.log().find("received #" +
                                                  std::to_string(gone_at) +
                                                  ":") != std::string::npos
                                 : elapsed_ms >= 1000;
          if (due) {
            kill(sim.pid(), SIGKILL);
            gone = true;
          }
        }
        if (row.key_after_ms >= 0 && !take_away &&
            elapsed_ms >= row.key_after_ms) {
          terminal.write("x");
          return true;
        }
        return row.key_after_ms < 0 && (!take_away || gone);
      });
  sim.stop();
  const std::string context = "stdout:\n" + run.out + "\nstderr:\n" + run.err +
                              "\nbox log:\n" + sim.log();

  ASSERT_FALSE(run.timed_out) << context;
  bool matched = false;
  for (const Outcome& o : c.outcomes)
    matched = matched || (run.exit_code == o.exit_code &&
                          run.out.find(o.text) != std::string::npos);
  EXPECT_TRUE(matched) << "exit " << run.exit_code << ", expected "
                       << c.outcomes[0].exit_code << " with '"
                       << c.outcomes[0].text << "'\n"
                       << context;
  if (take_away) {
    EXPECT_TRUE(gone);
    EXPECT_LT(run.elapsed_ms, 30000);
    EXPECT_EQ(run.out.find(kKorvandNoRoom), std::string::npos) << context;
    EXPECT_NE(run.err.find(sim.device()), std::string::npos) << context;
  }

  const cp290sim::SavedState after = read_state(state_path);
  EXPECT_EQ(after.memory.base_house, before.memory.base_house);
  for (int s = 0; s < cp290sim::kSlotCount; ++s) {
    if (row.may_write.count(s)) continue;
    EXPECT_EQ(after.memory.slots[s], before.memory.slots[s])
        << "slot " << s << "\n"
        << context;
  }
  std::string difference;
  EXPECT_TRUE(same_terminal_settings(run.before, run.after, difference))
      << difference;
}

INSTANTIATE_TEST_SUITE_P(EveryProgramEveryFault, FaultMatrix,
                         testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace x10test
