// cp290d's image of the box's week with a real broker: mosquitto on
// 127.0.0.1, cp290sim behind cp290d, the programs on cp290d's port, and
// what Home Assistant would load and serve read off a model of it
// (tests/support/ha_discovery.h). The picture must be the chart cp290week
// draws of the same box, from the same day.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/cp290d_process.h"
#include "tests/support/ha_discovery.h"
#include "tests/support/harness.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

const char kWeekTopic[] = "cp290/week";

// The box: J4 on at 06:00 and off at 07:15 every day; the units' names.
struct Rig {
  TempDir dir;
  Broker broker;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Subscriber> watch;  // raw: the payloads as sent
  std::unique_ptr<Cp290dProcess> daemon;
  std::string config = dir.write(
      "cp290d.conf", "J4 = Water heater, switch\nL3 = Porch lamp\n");

  bool start(const std::vector<std::string>& env = {}) {
    if (!broker.start()) return false;
    watch = std::make_unique<Subscriber>(broker, true);
    sim = std::make_unique<Simulator>(
        std::vector<std::string>{},
        dir.write("box.state", "base A\nslot 2 08 7F 06 00 10 00 F0 02\n"
                               "slot 3 08 7F 07 0F 10 00 F0 03\n"));
    if (!sim->ok()) return false;
    daemon = std::make_unique<Cp290dProcess>(
        std::vector<std::string>{"--device", sim->device(), "--port",
                                 dir.file("a"), "--mqtt", broker.address(),
                                 "--config", config},
        env);
    return daemon->wait_for_log("mqtt: connected");
  }
  std::string week_with(const std::string& part,
                        int timeout_ms = 8000) const {
    return watch->payload_with(kWeekTopic, part, timeout_ms);
  }
  RunResult on_port(const std::string& program,
                    const std::vector<std::string>& args) const {
    RunOptions options;
    options.device = dir.file("a");
    return run_program(program, args, options);
  }
};

TEST(WeekImageE2e, HomeAssistantServesTheChartCp290weekDrawsOfTheBox) {
  Rig rig;
  ASSERT_TRUE(rig.start()) << (rig.daemon ? rig.daemon->log() : "");
  std::string week = rig.week_with("<svg");
  ASSERT_NE(week, "") << rig.daemon->log();
  HaDiscovery model;
  model.replay(rig.watch->text());
  EXPECT_EQ(model.errors(), std::vector<std::string>{});
  EXPECT_TRUE(model.loaded().count("image cp290_week")) << rig.watch->text();
  std::string type, served;
  ASSERT_TRUE(model.image("cp290_week", type, served));
  EXPECT_EQ(type, "image/svg+xml");
  EXPECT_EQ(served, week);

  // cp290week reads the same box through cp290d's port, on the same day
  // (both clocks from X10_FAKE_TIME), with the same names.
  RunResult chart = rig.on_port(
      "cp290week", {"--box", "--names", rig.config, "-o", rig.dir.file("w.svg")});
  ASSERT_EQ(chart.exit_code, 0) << chart.err;
  EXPECT_EQ(week, read_file(rig.dir.file("w.svg")));
  for (const char* part :
       {"Week from Tue 05 Mar 1996: the events stored in the Powerhouse",
        ">J4 Water heater</text>", ">L3 Porch lamp</text>",
        "<title>J4 Water heater: on Tue 06:00 (slot 2) to off Tue 07:15 (slot "
        "3)</title>"})
    EXPECT_NE(week.find(part), std::string::npos) << part;

  // A program's download changes the box's table: the picture follows.
  RunResult added = rig.on_port(
      "telmiras", {"house", "l", "unit", "3", "on", "19:00", "everyday"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  week = rig.week_with("<title>L3 Porch lamp: on Tue 19:00 (slot 0)");
  ASSERT_NE(week, "") << rig.daemon->log();
  chart = rig.on_port("cp290week", {"--box", "--names", rig.config, "-o",
                                    rig.dir.file("w.svg")});
  ASSERT_EQ(chart.exit_code, 0) << chart.err;
  EXPECT_EQ(week, read_file(rig.dir.file("w.svg")));

  // Retained: what Home Assistant gets when it starts later.
  Subscriber later(rig.broker, true);
  ASSERT_TRUE(later.wait_for(std::string("1 ") + kWeekTopic + " "));
  EXPECT_EQ(later.payload_with(kWeekTopic, "<svg"), week);
}

// The chart starts today: at midnight it starts a day later, unasked.
TEST(WeekImageE2e, AtMidnightTheWeekStartsTheNextDay) {
  Rig rig;
  ASSERT_TRUE(rig.start({"X10_FAKE_TIME=1996-03-05 23:59:55"}))
      << (rig.daemon ? rig.daemon->log() : "");
  ASSERT_NE(rig.week_with("Week from Tue 05 Mar 1996"), "")
      << rig.daemon->log();
  std::string wednesday = rig.week_with("Week from Wed 06 Mar 1996", 10000);
  ASSERT_NE(wednesday, "") << rig.daemon->log();
  EXPECT_NE(wednesday.find("on Wed 06:00 (slot 2)"), std::string::npos);
}

}  // namespace
}  // namespace x10test
