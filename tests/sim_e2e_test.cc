// cp290sim as a process: its pty, its state file across restarts, its link
// and its command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <signal.h>

#include "tests/support/background_program.h"
#include "tests/support/harness.h"
#include "tests/support/pty_pair.h"
#include "tests/support/sim_peer.h"
#include "tests/support/test_pc.h"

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
    // Saved after each change, not only at exit.
    EXPECT_NE(read_file(state).find("slot 100 "), std::string::npos)
        << read_file(state);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(is_link(link));
  }
  std::string saved = read_file(state);
  EXPECT_NE(saved.find("base J\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("slot 0 08 7F 11 1E 10 40 F0 02"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("slot 100 04 00 06 00 80 00 60 02 fires Tue seen"),
            std::string::npos);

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
  EXPECT_EQ(client.read(12, 3000),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 50, 7, 2, 0xF0,
                   uint8_t(50 + 7 + 2 + 0xF0)}));
}

// Saved an hour ago: the battery clock ran on. Saved an hour from now (the
// host's clock was set back since): it resumes where it stopped.
TEST(SimProgram, ClockResumesFromTheStateFile) {
  struct Case {
    const char* clock;
    int64_t saved_ago;
    int minutes, hours, day_bit;
  } cases[] = {
      {"Wed 10:00:00", 3600, 0, 11, 4},
      {"Mon 00:30:00", -3600, 30, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    TempDir dir;
    std::string state = dir.file("box.state");
    std::ofstream(state) << "base A\nclock " << c.clock << " saved "
                         << (std::time(nullptr) - c.saved_ago) << "\n";
    Simulator sim({}, state);
    ASSERT_TRUE(sim.ok()) << sim.error();
    PtyClient client(sim.device());
    ASSERT_TRUE(client.send(request_frame(4, {})));
    Bytes reply = client.read(12, 3000);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(reply[7], c.minutes);
    EXPECT_EQ(reply[8], c.hours);
    EXPECT_EQ(reply[9], c.day_bit);
  }
}

TEST(SimProgram, DamagedStateFileIsReportedAndKept) {
  // A cut slot line, and one at hour 0x30 minute 0x70.
  for (const std::string damaged :
       {"base J\nslot 3 08 7F 11\n",
        "base J\nslot 3 08 7F 30 70 80 00 60 02\n"}) {
    SCOPED_TRACE(damaged);
    TempDir dir;
    std::string state = dir.file("box.state");
    std::ofstream(state) << damaged;
    RunOptions options;
    options.timeout_ms = 10000;
    RunResult r =
        run_program("cp290sim", {"--state", state, "--quiet"}, options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("damaged state file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(state), damaged);
  }
}

// What cannot be a state is refused at once, and left as it is: a fifo
// with no writer, a directory, an endless device, a file larger than any.
TEST(SimProgram, StateThatIsNoFileIsRefusedAtOnce) {
  TempDir dir;
  std::string fifo = dir.file("fifo"), folder = dir.file("folder"),
              huge = dir.file("huge");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(truncate(dir.write("huge", "base J\n").c_str(), 2 << 20), 0);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {dir.device("zero", 1, 5), "not a regular file"},
      {huge, "larger than any state (2097152 bytes, at most 1048576)"},
  };
  for (const Case& c : cases) {
    if (c.path.empty()) continue;  // no device made: not root
    RunOptions options;
    options.timeout_ms = 5000;
    RunResult r =
        run_program("cp290sim", {"--state", c.path, "--quiet"}, options);
    EXPECT_FALSE(r.timed_out) << c.path;
    EXPECT_EQ(r.exit_code, 2) << c.path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cp290sim: state file refused, not replaced: " + c.path +
                         ": " + c.reason + "\n");
  }
  struct stat st;
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(stat(huge.c_str(), &st) == 0 && st.st_size == 2 << 20);
}

// A signal while the start is held up (here opening a log fifo that nobody
// reads) is taken by the server's own handler, not by the default action.
TEST(SimProgram, SignalAtStartIsHandled) {
  TempDir dir;
  std::string fifo = dir.file("log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Simulator sim({"--log", fifo});
  EXPECT_FALSE(sim.ok());
  EXPECT_EQ(sim.stop(), 1);  // the open interrupted, reported, exit 1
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
  kill(sim.pid(), SIGINT);  // ends as cleanly as on SIGTERM
  EXPECT_TRUE(sim.wait_for_log("stopping"));
  EXPECT_EQ(sim.stop(), 0);
}

// A program killed while it holds the line leaves the pty in exclusive mode;
// the simulator lifts it at the last close, as a serial port's own last
// close does, and the next program opens the port.
TEST(SimProgram, ProgramKilledOnTheLineDoesNotLockOutTheNext) {
  if (!exclusive_mode_readable()) GTEST_SKIP() << "TIOCGEXCL is not here";
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions options;
  options.device = sim.device();
  BackgroundProgram virsak("virsak", {"-q"}, options);
  ASSERT_TRUE(virsak.wait_for_output("VIRSAK v1.0.", 5000)) << virsak.out();
  EXPECT_EQ(virsak.stop(SIGKILL), -1);
  EXPECT_TRUE(sim.wait_for_log("exclusive mode lifted")) << sim.log();
  RunResult r = run_program("pasket", {"a1", "on"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Waiting for command upload.\nCommand Successful.\n");
  EXPECT_EQ(r.err, "");
  // A program that ends its own way lifts it itself: nothing more to say.
  EXPECT_EQ(count_text(sim.log(), "exclusive mode lifted"), 1);
}

TEST(SimProgram, ServesAGivenDevice) {
  PtyPair line;  // the test plays the PC on the master side
  ASSERT_TRUE(line.ok()) << line.error();
  Simulator sim({"--start", "Tue 07:45", "--device", line.slave_path()});
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_EQ(sim.device(), line.slave_path());
  Bytes frame = request_frame(4, {});
  ASSERT_TRUE(line.write(std::string(frame.begin(), frame.end())));
  std::string reply = line.read(12, 3000);
  EXPECT_EQ(
      Bytes(reply.begin(), reply.end()),
      (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 45, 7, 2, 0x60, 0x96}));
}

TEST(SimProgram, TimerEventsFireOnAFastClock) {
  Simulator sim({"--start", "Tue 07:45:50", "--speed", "10"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  PtyClient client(sim.device());
  ASSERT_TRUE(
      client.send(event_frame(3, {0x08, 0x02, 7, 46, 0x00, 0x01, 0xE0, 0x75})));
  EXPECT_EQ(client.read(7, 3000), kAck);
  // About one real second later: house B unit 16 dim (the level is not reported).
  EXPECT_EQ(client.read(12, 5000), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1,
                                          0xE5, 0x01, 0x00, 0x00, 0xE6}));
  EXPECT_TRUE(sim.wait_for_log("power line: house B units 16 dim level 7"));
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

// The in-process box on the virtual clock: the line says when the next byte
// is due, the clock jumps there, so waits cost no real time.
struct PeerBytes {
  Bytes bytes;
  std::vector<int64_t> at;  // virtual ms after the start
};

PeerBytes collect(pc::HostLine& line, pc::Clock& clock, size_t count) {
  PeerBytes got;
  int64_t start = clock.monotonic_ms();
  for (int guard = 0; got.bytes.size() < count && guard < 100000; ++guard) {
    int b = line.receive();
    if (b >= 0) {
      got.bytes.push_back(uint8_t(b));
      got.at.push_back(clock.monotonic_ms() - start);
      continue;
    }
    int64_t due = line.next_receive_ms();
    if (due < 0) break;
    clock.advance_to(std::max(due, clock.monotonic_ms()));
  }
  return got;
}

TEST(SimPeerLine, DirectCommandAndTimerOnTheVirtualClock) {
  TestPc pc;
  SimPeer peer;
  pc::Clock& clock = pc.machine.clock();
  auto line = pc::make_peer_line(peer, clock);
  std::string reason;
  ASSERT_TRUE(line->open(reason));
  for (uint8_t b : request_frame(1, {0x75, 0xE0, 0x01, 0x00, 0x56}))
    line->transmit(b);
  PeerBytes got = collect(*line, clock, 19);
  Bytes expected = kAck;
  Bytes report = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  1,    0xE5, 0x01, 0x00, 0x00, 0xE6};
  expected.insert(expected.end(), report.begin(), report.end());
  ASSERT_EQ(got.bytes, expected);
  EXPECT_EQ(got.at[6], 0);
  EXPECT_EQ(got.at[7], 300);

  // Tuesday 07:45:30 at the first byte: an event at 07:46 fires 30 s on.
  for (uint8_t b : event_frame(9, {0x08, 0x02, 7, 46, 0x80, 0x00, 0x60, 0x02}))
    line->transmit(b);
  EXPECT_EQ(collect(*line, clock, 7).bytes, kAck);
  int64_t before = clock.monotonic_ms();
  got = collect(*line, clock, 12);
  EXPECT_EQ(got.bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0x62, 0x00,
                              0x80, 0x00, 0xE2}));
  EXPECT_NEAR(double(clock.monotonic_ms() - before), 30000 - 300, 1000);
  EXPECT_NE(peer.log().find("timer: slot 9 normal fires at 07:46"),
            std::string::npos)
      << peer.log();
}

}  // namespace
}  // namespace x10test
