// QUENDAL against the stand-in CP290: the interactive change, setting the
// box from the PC's (fake) clock and the PC's fake clock from the box.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace x10test {
namespace {

RunResult quendal(const Simulator& sim, std::vector<std::string> args,
                  const char* input = "",
                  const char* fake_time = "1996-03-05 07:45:30") {
  RunOptions options;
  options.device = sim.device();
  options.has_input = true;
  options.input = input;
  options.fake_time = fake_time;
  return run_program("quendal", args, options);
}

// The box's clock as a client reads it: minutes, hours, day bit.
std::vector<uint8_t> box_clock(const Simulator& sim) {
  PtyClient client(sim.device());
  client.send(request_frame(4, {}));
  std::vector<uint8_t> reply = client.read(12, 3000);
  if (reply.size() != 12) return {};
  return {reply[7], reply[8], reply[9]};
}

TEST(QuendalE2e, ShowsAndChangesTheClockInteractively) {
  Simulator sim({"--start", "Sat 23:10"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  // An invalid time asks again; the day is changed too.
  RunResult r = quendal(sim, {}, "25:00\n8:15\nwed\n");
  EXPECT_EQ(r.out,
            "Current Powerhouse time is 23:10\n"
            "Enter new time: Enter new time: \n"
            "Current Powerhouse day is Saturday\n"
            "Enter new day: ");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(sim.log().find("request 2: set clock 08:15 day Wed -> status 1"),
            std::string::npos)
      << sim.log();
  EXPECT_EQ(box_clock(sim), (std::vector<uint8_t>{15, 8, 4}));

  // Two empty answers send nothing.
  r = quendal(sim, {}, "\n\n");
  EXPECT_EQ(r.out,
            "Current Powerhouse time is 08:15\nEnter new time: \n"
            "Current Powerhouse day is Wednesday\nEnter new day: ");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sim.log().find("request 2", sim.log().find("day Wed")),
            std::string::npos);
}

TEST(QuendalE2e, SetsTheBoxFromThePcClock) {
  Simulator sim({"--start", "Sat 23:10"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = quendal(sim, {"-s"}, "", "1996-03-07 18:20:05");  // a Thursday
  EXPECT_EQ(r.out, "Setting Powerhouse time to Thu Mar 07 18:20:05 1996\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(sim.log().find("received #1: 16 x FF, 02 14 12 08 2E"),
            std::string::npos)
      << sim.log();
  EXPECT_EQ(box_clock(sim), (std::vector<uint8_t>{20, 18, 8}));
}

TEST(QuendalE2e, SetsOnlyTheFakePcClockFromTheBox) {
  Simulator sim({"--start", "Sat 23:10"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = quendal(sim, {"-g"});
  EXPECT_EQ(r.out, "Setting DOS time to 23:10\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // -g then -s: the PC clock, now 23:10 on the fake clock, goes back to the box.
  r = quendal(sim, {"-g", "-s"});
  EXPECT_NE(
      r.out.find(
          "Setting DOS time to 23:10\nSetting Powerhouse time to Tue Mar 05 23:10:"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(QuendalE2e, SyncWaitsForTheBoxMinuteToChange) {
  Simulator sim({"--start", "Tue 07:45:58"});  // the box's own clock runs on
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = quendal(sim, {"-G"});
  const std::string before = "Setting DOS time to 07:45\n",
                    after = "Setting DOS time to 07:46\n";
  EXPECT_EQ(r.out.rfind(before, 0), 0u) << r.out;
  ASSERT_GE(r.out.size(), after.size());
  EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace x10test
