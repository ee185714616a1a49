#include "sim/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/fault.h"
#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"

namespace cp290sim {
namespace {

int parse(std::vector<std::string> args, CommandLine& command_line) {
  args.insert(args.begin(), "cp290sim");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parse_args(int(args.size()), argv.data(), command_line);
}

TEST(SimCommandLine, ReplyDelayUnderPace) {
  struct Case {
    std::vector<std::string> args;
    int reply_delay_ms;
  };
  const Case cases[] = {
      {{}, 0},
      {{"--pace"}, 20},
      {{"--pace", "--reply-delay", "0"}, 0},
      {{"--reply-delay", "5", "--pace"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine command_line;
    ASSERT_EQ(parse(c.args, command_line), 0);
    EXPECT_EQ(command_line.engine.reply_delay_ms, c.reply_delay_ms);
  }
}

TEST(SimCommandLine, ValuesAndErrors) {
  CommandLine command_line;
  ASSERT_EQ(parse({"--device",       "/dev/x",
                   "--link",         "l",
                   "--state",        "s",
                   "--log",          "g",
                   "--quiet",        "--any-client",
                   "--start",        "wednesday 23:59:58",
                   "--speed",        "2.5",
                   "--report-delay", "7",
                   "--seed",         "4294967295",
                   "--fault",        "checksum"},
                  command_line),
            0);
  EXPECT_EQ(command_line.device + command_line.link + command_line.state +
                command_line.log,
            "/dev/xlsg");
  EXPECT_TRUE(command_line.quiet && command_line.any_client &&
              command_line.has_start);
  EXPECT_EQ(command_line.start.day_bit, 4);
  EXPECT_EQ(command_line.start.hours * 3600 + command_line.start.minutes * 60 +
                command_line.start.seconds,
            23 * 3600 + 59 * 60 + 58);
  EXPECT_EQ(command_line.engine.speed, 2.5);
  EXPECT_EQ(command_line.engine.report_delay_ms, 7);
  EXPECT_EQ(command_line.engine.seed, 4294967295u);
  EXPECT_EQ(command_line.engine.faults.size(), 1u);

  // clang-format off
  const std::vector<std::string> refused[] = {
      {"--device"}, {"--log", ""}, {"--start", "Tue"}, {"--start", "Xyz 07:45"},
      {"--start", "Tue 07:60"}, {"--speed", "0"}, {"--speed", "2x"}, {"--seed", "-1"},
      {"--report-delay", "600001"}, {"--fault"}, {"--bogus"},
  };
  // clang-format on
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CommandLine other;
    EXPECT_EQ(parse(args, other), 1);
  }
  EXPECT_EQ(parse({"--quiet", "--version"}, command_line), -1);
}

TEST(SimCommandLine, HelpAndErrorListTheFaultsOfTheTable) {
  CommandLine command_line;
  // Standard output into a file of the test's own folder while it runs.
  x10test::TempDir dir;
  std::fflush(stdout);
  int saved = dup(1);
  int file = ::open(dir.file("help").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 1);
  ::close(file);
  EXPECT_EQ(parse({"--help"}, command_line), -1);
  std::fflush(stdout);
  dup2(saved, 1);
  ::close(saved);
  std::string help = x10test::read_file(dir.file("help"));
  EXPECT_NE(
      help.find(
          "\n  --seed N             seed for security-mode minutes (default 1)\n"
          "  --fault SPEC         no-reply, delay=MS, status=V, checksum, cut=N, noise=N\n"
          "                       report-mid, report-only, report-first=MS\n"
          "                       report-after=MS, each with @N for the Nth request only\n"
          "  --log FILE "),
      std::string::npos)
      << help;
  Fault fault;
  std::string error;
  EXPECT_FALSE(parse_fault("garble", fault, error));
  EXPECT_EQ(
      error,
      "unknown fault 'garble' (no-reply, delay=MS, status=V, checksum, cut=N, noise=N, "
      "report-mid, report-only, report-first=MS, report-after=MS)");
}

}  // namespace
}  // namespace cp290sim
