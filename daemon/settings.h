// cp290d's command line.
#pragma once

#include <string>
#include <vector>

namespace cp290d {

constexpr const char* kVersion = "3.00";
constexpr int kDefaultMqttPort = 1883;

struct Settings {
  std::string device;
  std::vector<std::string> ports;
  std::string log;  // "" for standard error
  bool quiet = false;
  int heartbeat_s = 60;  // 0: none
  int heartbeat_failures = 2;
  int reply_timeout_ms = 3000;
  int table_every_h = 0;  // 0: the event table read only when not known
  std::string mqtt_host;  // "" for no bridge
  int mqtt_port = kDefaultMqttPort;
  std::string config;
  std::string group;  // of the ports; "" for the daemon's own
};

extern const char kUsage[];

// 0 to go on; otherwise the exit code, -1 for help or version (exit 0).
// Errors go to error, help and version text to out.
int parse_settings(int argc, const char* const* argv, Settings& settings,
                   std::string& out, std::string& error);

}  // namespace cp290d
