// Random interleavings on one box shared through cp290d: the six programs on
// four ports at once, Home Assistant's commands through a real broker, the
// box's reports at moments of its own (timer events every few seconds, a
// report forced before some answers) and faults (the box's device lost and
// back, a program killed mid-exchange), against cp290sim paced and unpaced.
// Every claim a program makes and the state Home Assistant is left with is
// judged against the box's own log.
//
// X10_INTERLEAVE_SECONDS (default 30) sets each run's length and
// X10_INTERLEAVE_SEED (default 1) its random choices; scripts/interleave.sh
// runs long ones.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/background_program.h"
#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/host_clock.h"
#include "tests/support/line_oracle.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                             "Thu", "Fri", "Sat"};

// Slots 116 to 127: house B, one event every 5 box minutes, every day; at
// 60 times real speed (20 on a paced line, where a table takes 4 s) a
// report every 5 seconds (15), whatever the line is doing.
constexpr int kTimerSlots = 12;
std::string box_state() {
  std::string state = "base A\n";
  for (int i = 0; i < kTimerSlots; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "slot %d 08 7F 0C %02X %02X 00 E0 %02X\n",
                  128 - kTimerSlots + i, i * 5, 0x80 >> (i % 8), i % 2 ? 3 : 2);
    state += line;
  }
  return state;
}

// Home Assistant's switches: A2 to A5 (the reports the box is told to
// force in are of A1).
constexpr int kFirstSwitch = 2;

struct Mix {
  Mix(bool paced_box, int run_seconds, unsigned run_seed)
      : paced(paced_box), seconds(run_seconds), seed(run_seed) {}
  bool paced;
  int seconds;
  unsigned seed;

  TempDir dir;
  std::string link = dir.file("box");
  std::string state = dir.write("box.state", box_state());
  Broker broker;
  std::unique_ptr<Subscriber> watch;
  std::unique_ptr<Simulator> sim;
  std::string box_log;  // of the runs of the box that have ended
  std::unique_ptr<Cp290dProcess> daemon;
  LineOracle oracle;
  std::atomic<int> adds{0};   // events the programs may still add
  std::atomic<int> counter{0};  // makes each claim one of its own
  std::atomic<int> runs{0}, kills{0}, losses{0}, commands{0};

  std::vector<std::string> sim_args(bool first) {
    std::vector<std::string> args = {"--link", link, "--speed",
                                     paced ? "20" : "60"};
    if (first) args.insert(args.end(), {"--start", "Sun 11:59"});
    if (paced) args.push_back("--pace");
    // Reports at moments of their own: in the wait of some answers, some
    // before a refusal, and 150 to 230 ms after others.
    std::mt19937 pick(seed * 7 + 1);
    for (int i = 0; i < 36; ++i) {
      std::string at = "@" + std::to_string(5 + pick() % 400);
      if (i % 3 == 0) args.insert(args.end(), {"--fault", "report-mid" + at});
      if (i % 3 == 1)
        args.insert(args.end(), {"--fault", "report-mid" + at, "--fault",
                                 "status=0" + at});
      if (i % 3 == 2)
        args.insert(args.end(),
                    {"--fault", "report-after=" +
                                    std::to_string(150 + pick() % 81) + at});
    }
    return args;
  }
  bool start() {
    if (!broker.start()) return false;
    watch = std::make_unique<Subscriber>(broker);
    sim = std::make_unique<Simulator>(sim_args(true), state);
    if (!sim->ok()) return false;
    std::string config = dir.write(
        "cp290d.conf",
        "A2 = Two, switch\nA3 = Three, switch\nA4 = Four, switch\n"
        "A5 = Five, switch\n");
    std::vector<std::string> args = {"--device", link,  "--mqtt",
                                     broker.address(), "--config", config};
    for (const char* port : {"a", "b", "c", "d"})
      args.insert(args.end(), {"--port", dir.file(port)});
    daemon = std::make_unique<Cp290dProcess>(args);
    return daemon->wait_for_log("mqtt: connected", 10000) &&
           daemon->wait_for_log("table: reply", 30000);
  }
  // The box's device goes away for a moment: the box stops, and comes back
  // with what it held.
  void lose_device(std::mt19937& random) {
    LineOracle::Span away{host_ms(), 0};
    sim->stop();
    box_log += sim->log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
    sim = std::make_unique<Simulator>(sim_args(false), state);
    daemon->wait_for_log("device " + link + " open", 5000, 2 + losses);
    // A program that asked meanwhile may fail for a reply timeout later.
    away.end_ms = host_ms() + 6000;
    oracle.device_away(away);
    ++losses;
  }

  RunOptions on(const std::string& port, const std::string& fake_time) {
    RunOptions options;
    options.device = dir.file(port);
    options.fake_time = fake_time;
    options.timeout_ms = 40000;
    return options;
  }

  // One program on a port, its claims handed to the oracle.
  void one_program(const std::string& port, std::mt19937& random) {
    const int n = counter++;
    const std::string who = port + "#" + std::to_string(n);
    const std::string noon = "2026-06-21 12:00:10";
    int choice = int(random() % 100);
    LineOracle::Span when{host_ms(), 0};
    ++runs;
    if (choice < 35 && adds-- > 0) {
      // TELMIRAS adds one event, its time and unit its own.
      const char house = char('C' + n % 6);
      const int unit = 1 + n / 6 % 16, minute = n % 60, hour = n / 60 % 24;
      char time[8], shown[8];
      std::snprintf(time, sizeof time, "%d%02d", hour, minute);
      std::snprintf(shown, sizeof shown, "%02d:%02d", hour, minute);
      RunResult r = run_program(
          "telmiras",
          {"house", std::string(1, char(house + 32)), "unit",
           std::to_string(unit), "on", time, "normal", "everyday"},
          on(port, noon));
      when.end_ms = host_ms();
      const std::string event = std::string(" normal days=every day hour=") +
                                shown + " house " + house + " units " +
                                std::to_string(unit) + " on level 0";
      int slot = 0;
      size_t at = r.out.find("Event ");
      if (at != std::string::npos &&
          std::sscanf(r.out.c_str() + at, "Event %d sent.", &slot) == 1)
        oracle.claim(LineOracle::kEventSent,
                     "slot " + std::to_string(slot - 1) + event, who, when);
      at = r.out.find("event number = ");
      if (at != std::string::npos &&
          std::sscanf(r.out.c_str() + at, "event number = %d", &slot) == 1)
        oracle.claim(LineOracle::kEventFailed,
                     "slot " + std::to_string(slot) + event, who, when);
      return;
    }
    if (choice < 35) ++adds;  // the box is as full as the run lets it be
    if (choice < 60) {
      // PASKET: a command of its own on houses I to P.
      const char house = char('I' + n % 8);
      const int unit = 1 + n / 8 % 16, level = n / 128 % 16;
      RunResult r = run_program(
          "pasket",
          {std::string(1, char(house + 32)) + std::to_string(unit), "dim",
           std::to_string(level)},
          on(port, noon));
      when.end_ms = host_ms();
      if (r.out.find("Command Successful.") != std::string::npos)
        oracle.claim(LineOracle::kCommandDone,
                     std::string("direct house ") + house + " units " +
                         std::to_string(unit) + " dim level " +
                         std::to_string(level),
                     who, when);
      return;
    }
    if (choice < 70) {
      // QUENDAL sets the box's clock to a day and minute of its own.
      // Within the hour the box's timer events fire in.
      const int day = n % 7, hour = 12, minute = n % 60;
      char fake[32], shown[32];
      std::snprintf(fake, sizeof fake, "2026-06-%02d %02d:%02d:05", 21 + day,
                    hour, minute);
      std::snprintf(shown, sizeof shown, "set clock %02d:%02d day %s", hour,
                    minute, kDays[day]);
      RunResult r = run_program("quendal", {"-s"}, on(port, fake));
      when.end_ms = host_ms();
      if (r.exit_code == 0 && r.out.find("Failure") == std::string::npos)
        oracle.claim(LineOracle::kClockSet, shown, who, when);
      return;
    }
    if (choice < 80) {
      // BRESTOL reads the whole table (its contents are not judged).
      run_program("brestol", {"-q", dir.file("up" + std::to_string(n) + ".evt")},
                  on(port, noon));
      return;
    }
    if (choice < 88 && adds > 2) {
      // KORVAND adds two events to free slots; a collision shows in the
      // slots TELMIRAS claimed.
      adds -= 2;
      std::string file = dir.write(
          "add" + std::to_string(n) + ".evt",
          "house d unit " + std::to_string(1 + n % 16) +
              " on(9:00) off(10:00) normal everyday\n");
      run_program("korvand", {"-a", file}, on(port, noon));
      return;
    }
    if (choice < 94) {
      // VIRSAK watches the reports a while.
      BackgroundProgram virsak("virsak", {"-q"}, on(port, noon));
      std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 2000));
      virsak.stop(SIGINT);
      return;
    }
    // A program killed in the middle of its exchanges; it claims nothing.
    ++kills;
    BackgroundProgram killed(
        "telmiras", {"house", "h", "unit", "16", "on", "2359", "normal", "mon"},
        on(port, noon));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 900));
    killed.stop(SIGKILL);
  }
};

struct Pace {
  const char* name;
  bool paced;
};

class Interleave : public ::testing::TestWithParam<Pace> {};

TEST_P(Interleave, EveryClaimIsWhatTheBoxDid) {
  Mix run(GetParam().paced, env_number("X10_INTERLEAVE_SECONDS", 30),
          unsigned(env_number("X10_INTERLEAVE_SEED", 1)));
  run.adds = 128 - kTimerSlots - 20;
  ASSERT_TRUE(run.start()) << (run.daemon ? run.daemon->log() : "")
                           << (run.sim ? run.sim->error() : "");
  const int64_t end = host_ms() + int64_t(run.seconds) * 1000;
  // Faults stop a few seconds before the end, so that the last commands
  // can be judged whole.
  const int64_t faults_end = end - 6000;

  std::vector<std::thread> ports;
  for (const char* port : {"a", "b", "c", "d"})
    ports.emplace_back([&run, port, end] {
      std::mt19937 random(run.seed * 31 + unsigned(port[0]));
      while (host_ms() < end) {
        run.one_program(port, random);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
      }
    });
  // Home Assistant: a command now and then for one of its four switches.
  std::thread home([&run, end] {
    std::mt19937 random(run.seed * 17 + 3);
    while (host_ms() < end) {
      std::string unit = std::to_string(kFirstSwitch + random() % 4);
      mqtt_publish(run.broker, "cp290/a" + unit + "/set",
                   random() % 2 ? "ON" : "OFF");
      ++run.commands;
      // On a paced line a command holds it for about a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(
          run.paced ? 1000 + random() % 2000 : 200 + random() % 800));
    }
  });
  std::mt19937 random(run.seed * 13 + 5);
  while (host_ms() < faults_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8000 + random() % 8000));
    if (host_ms() < faults_end) run.lose_device(random);
  }
  for (std::thread& t : ports) t.join();
  home.join();
  // Each switch's last word, once the line is quiet again.
  auto last_word = [](int unit) {
    return "cp290/a" + std::to_string(unit) + "/state " +
           (unit % 2 ? "ON" : "OFF");
  };
  int said_before[kFirstSwitch + 4] = {};
  for (int unit = kFirstSwitch; unit < kFirstSwitch + 4; ++unit) {
    said_before[unit] = run.watch->count(last_word(unit));
    mqtt_publish(run.broker, "cp290/a" + std::to_string(unit) + "/set",
                 unit % 2 ? "ON" : "OFF");
  }
  for (int unit = kFirstSwitch; unit < kFirstSwitch + 4; ++unit)
    run.watch->wait_for(last_word(unit), 15000, said_before[unit] + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string states = run.watch->text();
  for (int unit = kFirstSwitch; unit < kFirstSwitch + 4; ++unit) {
    const std::string topic = "cp290/a" + std::to_string(unit) + "/state ";
    size_t at = states.rfind(topic);
    if (at == std::string::npos) continue;
    at += topic.size();
    run.oracle.ha_state("A", std::to_string(unit),
                        states.substr(at, states.find('\n', at) - at));
  }
  run.daemon->process().stop(SIGTERM);
  run.sim->stop();
  run.box_log += run.sim->log();

  std::vector<std::string> wrong =
      run.oracle.judge(run.box_log, run.daemon->log());
  std::printf("interleave %s, seed %u, %d s: %d programs (%d killed), %d "
              "Home Assistant commands, %d device losses; %s\n",
              GetParam().name, run.seed, run.seconds, run.runs.load(),
              run.kills.load(), run.commands.load(), run.losses.load(),
              run.oracle.counts().c_str());
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  // Kept for a look when asked (scripts/interleave.sh does).
  if (const char* keep = std::getenv("X10_INTERLEAVE_KEEP"); keep && *keep) {
    const std::string prefix = std::string(keep) + "/" + GetParam().name +
                               "-" + std::to_string(run.seed) + ".";
    for (const auto& [name, text] :
         {std::pair<const char*, std::string>{"box.log", run.box_log},
          {"cp290d.log", run.daemon->log()},
          {"mqtt.log", run.watch->text()}})
      if (FILE* f = std::fopen((prefix + name).c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
  }
}

int count_lines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A download of 64 lines of pairs (KORVAND sends each next preamble ahead)
// with Home Assistant's commands now and then, three times: every command
// reaches the box, unless a later one for its unit took its place.
TEST(InterleaveDownload, CommandsDuringADownloadAreNotLostOnTheLine) {
  std::string lines;
  for (int i = 0; i < 64; ++i)
    lines += "house b unit " + std::to_string(1 + i % 16) + " on(" +
             std::to_string(i / 4) + ":" + std::to_string(10 + i % 4 * 10) +
             ") off(" + std::to_string(i / 4) + ":" +
             std::to_string(15 + i % 4 * 10) + ") normal everyday\n";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    Broker broker;
    ASSERT_TRUE(broker.start());
    // Reports soon after their commands, so that the download is not all
    // Home Assistant's waits.
    Simulator sim({"--start", "Sun 11:59", "--report-delay", "50"},
                  dir.write("box.state", "base A\n"));
    ASSERT_TRUE(sim.ok()) << sim.error();
    Cp290dProcess daemon(
        {"--device", sim.device(), "--port", dir.file("a"), "--mqtt",
         broker.address(), "--config",
         dir.write("cp290d.conf", "A2 = Two, switch\nA3 = Three, switch\n")});
    ASSERT_TRUE(daemon.wait_for_log("table: reply", 15000)) << daemon.log();
    std::atomic<bool> done{false};
    int published = 0;
    std::thread home([&] {
      std::mt19937 random{unsigned(round)};
      while (!done) {
        mqtt_publish(broker, "cp290/a" + std::to_string(2 + published % 2) +
                                 "/set",
                     published / 2 % 2 ? "ON" : "OFF");
        ++published;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(200 + random() % 400));
      }
    });
    RunOptions options;
    options.device = dir.file("a");
    options.timeout_ms = 60000;
    RunResult r = run_program("korvand", {dir.write("pairs.evt", lines)},
                              options);
    done = true;
    home.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    daemon.process().stop(SIGTERM);
    EXPECT_NE(r.out.find("128 events processed."), std::string::npos)
        << r.out;
    const std::string box = sim.log(), log = daemon.log();
    const int taken = count_lines(box, "request 1: direct house A units ");
    int superseded = count_lines(log, " superseded by ");
    for (size_t at = log.find(" more commands superseded");
         at != std::string::npos;
         at = log.find(" more commands superseded", at + 1))
      superseded += std::atoi(log.c_str() + log.rfind(' ', at - 1) + 1);
    const int lost = published - taken - superseded;
    std::printf("download round %d: %d commands published, %d taken by the "
                "box, %d superseded, %d lost; %d requests without their "
                "preamble\n",
                round, published, taken, superseded, lost,
                count_lines(box, "stray bytes"));
    EXPECT_EQ(lost, 0) << log;
    EXPECT_EQ(count_lines(log, "mqtt: no reply within"), 0) << log;
    EXPECT_EQ(count_lines(box, "stray bytes"), 0) << box;
    EXPECT_EQ(count_lines(box, "request 3: slot "), 128);
  }
}

// The box and cp290d with ports a and b, for the cases the load finds by
// chance, set up on purpose.
struct TwoPorts {
  TempDir dir;
  std::string link = dir.file("box");
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Cp290dProcess> daemon;

  bool start(std::vector<std::string> sim_args, const std::string& state) {
    sim_args.insert(sim_args.end(), {"--link", link});
    sim = std::make_unique<Simulator>(sim_args,
                                      dir.write("box.state", "base A\n" + state));
    if (!sim->ok()) return false;
    daemon = std::make_unique<Cp290dProcess>(std::vector<std::string>{
        "--device", link, "--port", dir.file("a"), "--port", dir.file("b")});
    // Its first heartbeat is request 1.
    return daemon->wait_for_log("heartbeat: reply", 5000);
  }
  RunOptions on(const char* port) {
    RunOptions options;
    options.device = dir.file(port);
    options.fake_time = "2026-06-21 12:00:10";
    return options;
  }
};

// The slots TELMIRAS names in "Event N sent.", from 0.
std::vector<int> slots_said(const std::string& out) {
  std::vector<int> slots;
  for (size_t at = out.find("Event "); at != std::string::npos;
       at = out.find("Event ", at + 1)) {
    int n = 0;
    if (std::sscanf(out.c_str() + at, "Event %d sent.", &n) == 1)
      slots.push_back(n - 1);
  }
  return slots;
}

TEST(InterleaveCases, TwoTelmirasAtOnceOnTwoPortsTakeTwoSlots) {
  TwoPorts box;
  ASSERT_TRUE(box.start({"--start", "Sun 12:00"}, "")) << box.daemon->log();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    RunResult a, b;
    std::thread other([&] {
      b = run_program("telmiras",
                      {"house", "d", "unit", std::to_string(round + 1), "on",
                       "1100", "normal", "everyday"},
                      box.on("b"));
    });
    a = run_program("telmiras",
                    {"house", "c", "unit", std::to_string(round + 1), "on",
                     "1000", "normal", "everyday"},
                    box.on("a"));
    other.join();
    std::vector<int> sa = slots_said(a.out), sb = slots_said(b.out);
    ASSERT_EQ(sa.size(), 1u) << a.out;
    ASSERT_EQ(sb.size(), 1u) << b.out;
    EXPECT_NE(sa[0], sb[0]);
    const std::string log = box.sim->log();
    const std::string unit = " units " + std::to_string(round + 1) + " on";
    for (const auto& [slot, event] :
         {std::pair<int, std::string>{sa[0], "hour=10:00 house C" + unit},
          {sb[0], "hour=11:00 house D" + unit}})
      EXPECT_NE(log.find("request 3: slot " + std::to_string(slot) +
                         " normal days=every day " + event),
                std::string::npos)
          << log;
  }
  box.sim->stop();
  EXPECT_EQ(count_slot_lines(box.sim->state()), 10);
}

// A report 200 ms after the table's reply, while TELMIRAS sends its event
// at once; a report before the event's refusal: TELMIRAS claims exactly the
// slots the box took.
TEST(InterleaveCases, ReportsAroundTelmirasExchangesChangeNoClaim) {
  struct Case {
    const char* what;
    // cp290d's heartbeat is request 1, TELMIRAS's clock 2, its table 3 and
    // its event 4.
    std::vector<std::string> faults;
    bool sent;
  } cases[] = {
      {"report after the table", {"report-after=200@3"}, true},
      {"report before a refusal", {"report-mid@4", "status=0@4"}, false},
      {"both", {"report-after=200@3", "report-mid@4", "status=0@4"}, false},
      {"report before the acceptance", {"report-after=150@3", "report-mid@4"}, true},
  };
  for (const Case& c : cases) {
    for (bool paced : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (paced ? ", paced" : ""));
      std::vector<std::string> args = {"--start", "Sun 12:00"};
      if (paced) args.push_back("--pace");
      for (const std::string& f : c.faults) args.insert(args.end(), {"--fault", f});
      TwoPorts box;
      ASSERT_TRUE(box.start(args, "")) << box.daemon->log();
      RunResult r = run_program(
          "telmiras", {"house", "c", "unit", "5", "on", "1230", "normal", "everyday"},
          box.on("a"));
      EXPECT_EQ(slots_said(r.out), c.sent ? std::vector<int>{0} : std::vector<int>{})
          << r.out << box.daemon->log();
      if (!c.sent) {
        EXPECT_NE(r.out.find("Event download failed, event number = 0"),
                  std::string::npos)
            << r.out;
      }
      // The report went to the other port as a report.
      EXPECT_NE(box.daemon->log().find("report: house A units 1 on"),
                std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Box, Interleave,
                         ::testing::Values(Pace{"unpaced", false},
                                           Pace{"paced", true}),
                         [](const ::testing::TestParamInfo<Pace>& pace) {
                           return std::string(pace.param.name);
                         });

}  // namespace
}  // namespace x10test
