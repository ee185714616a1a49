// cp290sim as a process: its pty, its state file across restarts, its link
// and its command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/harness.h"

namespace x10test {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAck = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
const Bytes kJ17 = {0x08, 0x7F, 0x11, 0x1E, 0x10, 0x40, 0xF0, 0x02};
const Bytes kA1 = {0x04, 0x00, 0x06, 0x00, 0x80, 0x00, 0x60, 0x02};  // today

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(SimProgram, StateSurvivesARestart) {
  TempDir dir;
  std::string state = dir.file("box.state"), link = dir.file("com1");
  Bytes table;
  {
    Simulator sim({"--start", "Tue 07:45", "--link", link}, state);
    ASSERT_TRUE(sim.ok()) << sim.error();
    EXPECT_TRUE(is_link(link));
    PtyClient client(link);
    ASSERT_TRUE(client.ok());
    for (const Bytes& frame : {request_frame(0, {0xF0}), event_frame(0, kJ17),
                               event_frame(100, kA1)}) {
      ASSERT_TRUE(client.send(frame));
      EXPECT_EQ(client.read(7, 3000), kAck);
    }
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(is_link(link));
  }
  std::string saved = read_file(state);
  EXPECT_NE(saved.find("base J\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("slot 0 08 7F 11 1E 10 40 F0 02"), std::string::npos) << saved;
  EXPECT_NE(saved.find("slot 100 04 00 06 00 80 00 60 02 fires Tue seen"), std::string::npos);

  Simulator again({"--start", "Tue 07:50"}, state);
  ASSERT_TRUE(again.ok()) << again.error();
  PtyClient client(again.device());
  ASSERT_TRUE(client.send(request_frame(5, {})));
  Bytes expected = kAck;
  unsigned sum = 0;
  for (int slot = 0; slot < 128; ++slot) {
    const Bytes* rec = slot == 0 ? &kJ17 : slot == 100 ? &kA1 : nullptr;
    if (!rec) {
      expected.push_back(0xFF);
      continue;
    }
    expected.insert(expected.end(), rec->begin(), rec->end());
    for (uint8_t b : *rec) sum += b;
  }
  expected.push_back(uint8_t(sum));
  EXPECT_EQ(client.read(expected.size(), 5000), expected);
  ASSERT_TRUE(client.send(request_frame(4, {})));
  EXPECT_EQ(client.read(12, 3000), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 50, 7, 2,
                                         0xF0, uint8_t(50 + 7 + 2 + 0xF0)}));
}

TEST(SimProgram, DamagedStateFileIsReportedAndKept) {
  TempDir dir;
  std::string state = dir.file("box.state");
  const std::string damaged = "base J\nslot 3 08 7F 11\n";
  std::ofstream(state) << damaged;
  RunOptions options;
  options.timeout_ms = 10000;
  RunResult r = run_program("cp290sim", {"--state", state, "--quiet"}, options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("damaged state file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(state), damaged);
}

TEST(SimProgram, ClientsMayComeAndGo) {
  Simulator sim({"--start", "Mon 00:00"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (int round = 0; round < 3; ++round) {
    PtyClient client(sim.device());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send(request_frame(0, {0x60})));
    EXPECT_EQ(client.read(7, 3000), kAck) << "round " << round;
  }
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProgram, CommandLine) {
  RunOptions options;
  options.timeout_ms = 10000;
  RunResult help = run_program("cp290sim", {"--help"}, options);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--fault SPEC"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--fault", "garble"}, "unknown fault 'garble'"},
      {{"--start", "Tue 25:00"}, "--start needs"},
      {{"--speed", "0"}, "--speed needs"},
      {{"--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    RunResult r = run_program("cp290sim", c.args, options);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace x10test
