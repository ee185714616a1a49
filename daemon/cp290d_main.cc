// cp290d: one owner for the box's serial port, shared by the suite's
// programs through pseudo-terminals of their own, and a bridge to MQTT.
#include <cstdio>
#include <string>

#include "daemon/command_line.h"
#include "daemon/service.h"

int main(int argc, char** argv) {
  cp290d::CommandLine command_line;
  std::string out, error;
  int code = cp290d::parse_command_line(argc, argv, command_line, out, error);
  if (code < 0) {
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (code > 0) {
    std::fprintf(stderr, "cp290d: %s\nTry 'cp290d --help'.\n", error.c_str());
    return code;
  }
  cp290d::Service service(command_line);
  return service.run();
}
