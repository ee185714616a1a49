#include "daemon/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace cp290d {

const std::string kUsage =
    "Usage: cp290d --device PATH --port PATH [--port PATH ...] [options]\n"
    "Shares the CP290 on one serial device among programs, each on a\n"
    "pseudo-terminal of its own, and bridges it to MQTT.\n"
    "  --device PATH          the box's serial device (best a /dev/serial/by-id path)\n"
    "  --port PATH            make a pseudo-terminal with the symbolic link PATH\n"
    "                         (as many as wanted)\n"
    "  --group NAME           give the ports to group NAME (default the daemon's)\n"
    "  --log FILE             log to FILE (default standard error; SIGHUP reopens it)\n"
    "  --quiet                no log\n"
    "  --heartbeat SECONDS    read the box's clock this often when idle (default " +
    std::to_string(kDefaultHeartbeatS) +
    ",\n"
    "                         0 for never)\n"
    "  --heartbeat-failures N the box is unreachable after N failed heartbeats\n"
    "                         (default " +
    std::to_string(kDefaultHeartbeatFailures) +
    ")\n"
    "  --reply-timeout MS     the box silent this long frees the line (default " +
    std::to_string(kDefaultReplyTimeoutMs) +
    ")\n"
    "  --table-every HOURS    with --mqtt, read the box's event table again this\n"
    "                         often (default 0: at start and when the device is\n"
    "                         back only; each read holds the line about 17 s)\n"
    "  --mqtt HOST[:PORT]     bridge to this MQTT broker (port default " +
    std::to_string(kDefaultMqttPort) +
    ")\n"
    "  --config FILE          the bridge's units and settings\n"
    "  --help, --version\n";

namespace {

bool read_int(const std::string& text, long low, long high, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno || v < low || v > high) return false;
  value = int(v);
  return true;
}

// HOST[:PORT] into the settings; a bracketed IPv6 address keeps its colons
// ([::1]:1884), and so does a bare one.
bool read_broker(const std::string& value, CommandLine& s, std::string& error) {
  size_t colon = value.rfind(':');
  bool bracketed = !value.empty() && value[0] == '[';
  size_t close = value.find(']');
  if (bracketed && (close == std::string::npos ||
                    (colon != std::string::npos && colon < close)))
    colon = std::string::npos;
  if (!bracketed && colon != std::string::npos && value.find(':') != colon)
    colon = std::string::npos;  // a bare IPv6 address
  s.mqtt_host = value.substr(0, colon);
  if (colon != std::string::npos &&
      !read_int(value.substr(colon + 1), 1, 65535, s.mqtt_port)) {
    error = "--mqtt " + value + ": the port is not a number 1 to 65535";
    return false;
  }
  if (bracketed) {
    if (close == std::string::npos) {
      error = "--mqtt " + value + ": no ']'";
      return false;
    }
    if (close + 1 < value.size() && value[close + 1] != ':') {
      error = "--mqtt " + value + ": text after ']' that is not :PORT";
      return false;
    }
    s.mqtt_host = s.mqtt_host.substr(1, close - 1);
  }
  if (s.mqtt_host.empty()) {
    error = "--mqtt " + value + ": no host";
    return false;
  }
  return true;
}

bool add_port(const std::string& value, CommandLine& s, std::string& error) {
  for (const std::string& p : s.ports) {
    if (p == value) {
      error = "--port " + value + " given twice";
      return false;
    }
  }
  s.ports.push_back(value);
  return true;
}

// What the options ask of each other, once all are read.
bool check_together(const CommandLine& s, std::string& error) {
  if (s.device.empty())
    error = "--device is required";
  else if (s.ports.empty() && s.mqtt_host.empty())
    error = "give at least one --port, or --mqtt";
  else if (!s.config.empty() && s.mqtt_host.empty())
    error = "--config needs --mqtt";
  else
    return true;
  return false;
}

}  // namespace

const std::vector<CommandOption>& command_options() {
  using K = CommandOption::Kind;
  static const std::vector<CommandOption> options = {
      {"--device", K::kText, &CommandLine::device},
      {"--port", K::kPort},
      {"--group", K::kText, &CommandLine::group},
      {"--log", K::kText, &CommandLine::log},
      {"--quiet", K::kFlag, nullptr, nullptr, &CommandLine::quiet},
      {"--heartbeat", K::kNumber, nullptr, &CommandLine::heartbeat_s, nullptr,
       0, 86400},
      {"--heartbeat-failures", K::kNumber, nullptr,
       &CommandLine::heartbeat_failures, nullptr, 1, 1000},
      {"--reply-timeout", K::kNumber, nullptr, &CommandLine::reply_timeout_ms,
       nullptr, 100, 600000},
      {"--table-every", K::kNumber, nullptr, &CommandLine::table_every_h,
       nullptr, 0, 8760},
      {"--mqtt", K::kBroker},
      {"--config", K::kText, &CommandLine::config},
  };
  return options;
}

int parse_command_line(int argc, const char* const* argv, CommandLine& s,
                       std::string& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "--version") {
      out = arg == "--help" ? kUsage : std::string("cp290d ") + kVersion + "\n";
      return -1;
    }
    const CommandOption* option = nullptr;
    for (const CommandOption& o : command_options())
      if (arg == o.name) option = &o;
    if (!option) {
      error = "unknown option '" + arg + "'";
      return 1;
    }
    if (option->kind == CommandOption::kFlag) {
      s.*option->flag = true;
      continue;
    }
    if (i + 1 >= argc || !*argv[i + 1]) {
      error = arg + " needs a value";
      return 1;
    }
    const std::string value = argv[++i];
    switch (option->kind) {
      case CommandOption::kText: s.*option->text = value; break;
      case CommandOption::kNumber:
        if (!read_int(value, option->low, option->high, s.*option->number)) {
          error = arg + ": '" + value + "' is not a number in range";
          return 1;
        }
        break;
      case CommandOption::kPort:
        if (!add_port(value, s, error)) return 1;
        break;
      case CommandOption::kBroker:
        if (!read_broker(value, s, error)) return 1;
        break;
      case CommandOption::kFlag: break;
    }
  }
  return check_together(s, error) ? 0 : 1;
}

}  // namespace cp290d
