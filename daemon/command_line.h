// cp290d's command line.
#pragma once

#include <string>
#include <vector>

#include "daemon/defaults.h"

namespace cp290d {

constexpr const char* kVersion = "3.00";

struct CommandLine {
  std::string device;
  std::vector<std::string> ports;
  std::string log;  // "" for standard error
  bool quiet = false;
  int heartbeat_s = kDefaultHeartbeatS;  // 0: none
  int heartbeat_failures = kDefaultHeartbeatFailures;
  int reply_timeout_ms = kDefaultReplyTimeoutMs;
  int table_every_h = 0;  // 0: the event table read only when not known
  std::string mqtt_host;  // "" for no bridge
  int mqtt_port = kDefaultMqttPort;
  std::string config;
  std::string group;  // of the ports; "" for the daemon's own
};

extern const std::string kUsage;

// One option of the command line and how it is read: its value into a
// text, a flag or a number field (low..high), or by its own rule.
struct CommandOption {
  enum Kind { kFlag, kText, kNumber, kPort, kBroker };
  const char* name;
  Kind kind;
  std::string CommandLine::*text = nullptr;
  int CommandLine::*number = nullptr;
  bool CommandLine::*flag = nullptr;
  long low = 0, high = 0;
};
// Every option but --help and --version, as kUsage and cp290d(8) list them.
const std::vector<CommandOption>& command_options();

// 0 to go on; otherwise the exit code, -1 for help or version (exit 0).
// Errors go to error, help and version text to out.
int parse_command_line(int argc, const char* const* argv,
                       CommandLine& command_line, std::string& out,
                       std::string& error);

}  // namespace cp290d
