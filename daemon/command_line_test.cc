#include "daemon/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "daemon/defaults.h"

namespace cp290d {
namespace {

int parse(std::vector<const char*> args, CommandLine& s, std::string& error) {
  args.insert(args.begin(), "cp290d");
  std::string out;
  return parse_command_line(int(args.size()), args.data(), s, out, error);
}

TEST(CommandLine, AllOptions) {
  CommandLine s;
  std::string error;
  ASSERT_EQ(parse({"--device",
                   "/dev/serial/by-id/usb-x",
                   "--port",
                   "/run/cp290/a",
                   "--port",
                   "/run/cp290/b",
                   "--log",
                   "/var/log/cp290d.log",
                   "--heartbeat",
                   "0",
                   "--heartbeat-failures",
                   "3",
                   "--reply-timeout",
                   "500",
                   "--table-every",
                   "24",
                   "--mqtt",
                   "broker.lan:1884",
                   "--config",
                   "/etc/cp290d.conf",
                   "--group",
                   "dialout"},
                  s, error),
            0)
      << error;
  EXPECT_EQ(s.device, "/dev/serial/by-id/usb-x");
  EXPECT_EQ(s.ports,
            (std::vector<std::string>{"/run/cp290/a", "/run/cp290/b"}));
  EXPECT_EQ(s.heartbeat_s, 0);
  EXPECT_EQ(s.heartbeat_failures, 3);
  EXPECT_EQ(s.reply_timeout_ms, 500);
  EXPECT_EQ(s.table_every_h, 24);
  EXPECT_EQ(s.mqtt_host, "broker.lan");
  EXPECT_EQ(s.mqtt_port, 1884);
  EXPECT_EQ(s.config, "/etc/cp290d.conf");
  EXPECT_EQ(s.group, "dialout");
}

TEST(CommandLine, BrokerAddresses) {
  struct Case {
    const char* arg;
    const char* host;
    int port;
  } cases[] = {
      {"localhost", "localhost", 1883},
      {"127.0.0.1:18830", "127.0.0.1", 18830},
      {"[::1]:1884", "::1", 1884},
      {"[::1]", "::1", 1883},
      {"::1", "::1", 1883},
  };
  for (const Case& c : cases) {
    CommandLine s;
    std::string error;
    ASSERT_EQ(parse({"--device", "/dev/x", "--mqtt", c.arg}, s, error), 0)
        << c.arg << error;
    EXPECT_EQ(s.mqtt_host, c.host) << c.arg;
    EXPECT_EQ(s.mqtt_port, c.port) << c.arg;
  }
}

TEST(CommandLine, Errors) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
    // clang-format off
  } cases[] = {
      {{"--port", "/run/a"}, "--device is required"},
      {{"--device", "/dev/x"}, "give at least one --port, or --mqtt"},
      {{"--device"}, "--device needs a value"},
      {{"--device", "/dev/x", "--port", "a", "--port", "a"}, "--port a given twice"},
      {{"--device", "/dev/x", "--port", "a", "--heartbeat", "-1"},
       "--heartbeat: '-1' is not a number in range"},
      {{"--device", "/dev/x", "--port", "a", "--reply-timeout", "10ms"},
       "--reply-timeout: '10ms' is not a number in range"},
      {{"--device", "/dev/x", "--mqtt", "host:0"}, "--mqtt host:0: the port is not a number 1 to 65535"},
      {{"--device", "/dev/x", "--mqtt", ":1883"}, "--mqtt :1883: no host"},
      {{"--device", "/dev/x", "--mqtt", "[::1"}, "--mqtt [::1: no ']'"},
      {{"--device", "/dev/x", "--mqtt", "[::1]x"}, "--mqtt [::1]x: text after ']' that is not :PORT"},
      {{"--device", "/dev/x", "--mqtt", "[::1]x:1883"}, "--mqtt [::1]x:1883: text after ']' that is not :PORT"},
      {{"--device", "/dev/x", "--port", "a", "--config", "f"}, "--config needs --mqtt"},
      {{"--device", "/dev/x", "--bogus"}, "unknown option '--bogus'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    CommandLine s;
    std::string error;
    EXPECT_EQ(parse(c.args, s, error), 1) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLine, HelpAndVersion) {
  CommandLine s;
  std::string out, error;
  const char* help[] = {"cp290d", "--help"};
  EXPECT_EQ(parse_command_line(2, help, s, out, error), -1);
  EXPECT_EQ(out, kUsage);
  const char* version[] = {"cp290d", "--version"};
  EXPECT_EQ(parse_command_line(2, version, s, out, error), -1);
  EXPECT_EQ(out, "cp290d 3.00\n");
}

TEST(CommandLine, Defaults) {
  CommandLine s;
  std::string error;
  ASSERT_EQ(parse({"--device", "/dev/x", "--mqtt", "broker"}, s, error), 0);
  EXPECT_EQ(s.heartbeat_s, kDefaultHeartbeatS);
  EXPECT_EQ(s.heartbeat_failures, kDefaultHeartbeatFailures);
  EXPECT_EQ(s.reply_timeout_ms, kDefaultReplyTimeoutMs);
  EXPECT_EQ(s.mqtt_port, kDefaultMqttPort);
  EXPECT_EQ(s.table_every_h, 0);
  EXPECT_FALSE(s.quiet);
}

// The lines of a man page section, from ".SH NAME" to the next ".SH".
std::vector<std::string> man_section(const std::string& page,
                                     const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() /
                   "man" / page);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH "))
      inside = line == ".SH " + name;
    else if (inside)
      lines.push_back(line);
  }
  return lines;
}

// An option is one row of the table: the usage text and cp290d(8) list
// every row, and nothing that is not one.
TEST(CommandLine, TableUsageAndManPageAgree) {
  std::set<std::string> table = {"--help", "--version"};
  for (const CommandOption& o : command_options()) table.insert(o.name);
  const std::regex option("--[a-z-]+");
  std::set<std::string> usage;
  std::istringstream text(kUsage);
  for (std::string line; std::getline(text, line);)
    if (line.starts_with("  --"))
      for (std::sregex_iterator m(line.begin(), line.end(), option), end;
           m != end && m->position() < 26; ++m)
        usage.insert(m->str());
  EXPECT_EQ(usage, table);
  std::set<std::string> man;
  std::vector<std::string> lines = man_section("cp290d.8", "OPTIONS");
  ASSERT_FALSE(lines.empty());
  const std::regex man_option(R"(\\-\\-([a-z]+(\\-[a-z]+)*))");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1] != ".TP") continue;
    for (std::sregex_iterator m(lines[i].begin(), lines[i].end(), man_option),
         end;
         m != end; ++m)
      man.insert("--" +
                 std::regex_replace(m->str(1), std::regex(R"(\\-)"), "-"));
  }
  EXPECT_EQ(man, table);
}

// The service's environment file or its unit shows every option, so that a
// user of the package finds each where the service's command line is made.
TEST(CommandLine, EveryOptionShownToThePackagesUser) {
  const std::filesystem::path contrib =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "contrib";
  std::string files;
  for (const char* name : {"cp290d.default", "cp290d.service"}) {
    std::ifstream in(contrib / name);
    files += std::string(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(files.empty());
  for (const CommandOption& o : command_options())
    EXPECT_NE(files.find(o.name), std::string::npos) << o.name;
}

}  // namespace
}  // namespace cp290d
