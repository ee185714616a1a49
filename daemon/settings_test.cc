#include "daemon/settings.h"

#include <gtest/gtest.h>

namespace cp290d {
namespace {

int parse(std::vector<const char*> args, Settings& s, std::string& error) {
  args.insert(args.begin(), "cp290d");
  std::string out;
  return parse_settings(int(args.size()), args.data(), s, out, error);
}

TEST(Settings, AllOptions) {
  Settings s;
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

TEST(Settings, BrokerAddresses) {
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
    Settings s;
    std::string error;
    ASSERT_EQ(parse({"--device", "/dev/x", "--mqtt", c.arg}, s, error), 0)
        << c.arg << error;
    EXPECT_EQ(s.mqtt_host, c.host) << c.arg;
    EXPECT_EQ(s.mqtt_port, c.port) << c.arg;
  }
}

TEST(Settings, Errors) {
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
    Settings s;
    std::string error;
    EXPECT_EQ(parse(c.args, s, error), 1) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(Settings, HelpAndVersion) {
  Settings s;
  std::string out, error;
  const char* help[] = {"cp290d", "--help"};
  EXPECT_EQ(parse_settings(2, help, s, out, error), -1);
  EXPECT_EQ(out, kUsage);
  const char* version[] = {"cp290d", "--version"};
  EXPECT_EQ(parse_settings(2, version, s, out, error), -1);
  EXPECT_EQ(out, "cp290d 3.00\n");
}

}  // namespace
}  // namespace cp290d
