#include "daemon/settings.h"

#include <cerrno>
#include <cstdlib>

namespace cp290d {

const char kUsage[] =
    "Usage: cp290d --device PATH --port PATH [--port PATH ...] [options]\n"
    "Shares the CP290 on one serial device among programs, each on a\n"
    "pseudo-terminal of its own, and bridges it to MQTT.\n"
    "  --device PATH          the box's serial device (best a /dev/serial/by-id path)\n"
    "  --port PATH            make a pseudo-terminal with the symbolic link PATH\n"
    "                         (as many as wanted)\n"
    "  --group NAME           give the ports to group NAME (default the daemon's)\n"
    "  --log FILE             log to FILE (default standard error; SIGHUP reopens it)\n"
    "  --quiet                no log\n"
    "  --heartbeat SECONDS    read the box's clock this often when idle (default 60,\n"
    "                         0 for never)\n"
    "  --heartbeat-failures N the box is unreachable after N failed heartbeats\n"
    "                         (default 2)\n"
    "  --reply-timeout MS     the box silent this long frees the line (default 3000)\n"
    "  --table-every HOURS    with --mqtt, read the box's event table again this\n"
    "                         often (default 0: at start and when the device is\n"
    "                         back only; each read holds the line about 17 s)\n"
    "  --mqtt HOST[:PORT]     bridge to this MQTT broker (port default 1883)\n"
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

}  // namespace

int parse_settings(int argc, const char* const* argv, Settings& s,
                   std::string& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto take = [&]() {
      if (i + 1 >= argc || !*argv[i + 1]) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg == "--help") {
      out = kUsage;
      return -1;
    }
    if (arg == "--version") {
      out = std::string("cp290d ") + kVersion + "\n";
      return -1;
    }
    if (arg == "--quiet") {
      s.quiet = true;
    } else if (arg == "--device" || arg == "--log" || arg == "--config" ||
               arg == "--group") {
      if (!take()) return 1;
      (arg == "--device"   ? s.device
       : arg == "--log"    ? s.log
       : arg == "--config" ? s.config
                           : s.group) = value;
    } else if (arg == "--port") {
      if (!take()) return 1;
      for (const std::string& p : s.ports) {
        if (p == value) {
          error = "--port " + value + " given twice";
          return 1;
        }
      }
      s.ports.push_back(value);
    } else if (arg == "--heartbeat" || arg == "--heartbeat-failures" ||
               arg == "--reply-timeout" || arg == "--table-every") {
      if (!take()) return 1;
      bool ok = arg == "--heartbeat" ? read_int(value, 0, 86400, s.heartbeat_s)
                : arg == "--heartbeat-failures"
                    ? read_int(value, 1, 1000, s.heartbeat_failures)
                : arg == "--table-every"
                    ? read_int(value, 0, 8760, s.table_every_h)
                    : read_int(value, 100, 600000, s.reply_timeout_ms);
      if (!ok) {
        error = arg + ": '" + value + "' is not a number in range";
        return 1;
      }
    } else if (arg == "--mqtt") {
      if (!take()) return 1;
      size_t colon = value.rfind(':');
      // A bracketed IPv6 address keeps its colons: [::1]:1884.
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
        return 1;
      }
      if (bracketed) {
        if (close == std::string::npos) {
          error = "--mqtt " + value + ": no ']'";
          return 1;
        }
        if (close + 1 < value.size() && value[close + 1] != ':') {
          error = "--mqtt " + value + ": text after ']' that is not :PORT";
          return 1;
        }
        s.mqtt_host = s.mqtt_host.substr(1, close - 1);
      }
      if (s.mqtt_host.empty()) {
        error = "--mqtt " + value + ": no host";
        return 1;
      }
    } else {
      error = "unknown option '" + arg + "'";
      return 1;
    }
  }
  if (s.device.empty()) {
    error = "--device is required";
    return 1;
  }
  if (s.ports.empty() && s.mqtt_host.empty()) {
    error = "give at least one --port, or --mqtt";
    return 1;
  }
  if (!s.config.empty() && s.mqtt_host.empty()) {
    error = "--config needs --mqtt";
    return 1;
  }
  return 0;
}

}  // namespace cp290d
