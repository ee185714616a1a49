// cp290sim: serves the stand-in CP290 on a new pseudo-terminal (or a given
// tty) so that the suite's programs can be pointed at it with X10COM1.
#include <cstdio>

#include "sim/command_line.h"
#include "sim/server.h"

int main(int argc, char** argv) {
  cp290sim::install_signal_handlers();
  cp290sim::CommandLine command_line;
  int code = cp290sim::parse_args(argc, argv, command_line);
  if (code != 0) return code < 0 ? 0 : code;

  cp290sim::Server server(command_line);
  code = server.start();
  if (code != 0) return code;
  std::printf("X10COM1=%s\n", server.path().c_str());
  std::fflush(stdout);
  return server.run();
}
