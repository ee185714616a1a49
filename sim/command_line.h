// cp290sim's command line: where to serve the box, where its memory and its
// log go, and the engine's options.
#pragma once

#include <cstdint>
#include <string>

#include "sim/engine.h"

namespace cp290sim {

inline constexpr const char* kVersion = "3.00";

// What cp290sim's command line asks for.
struct CommandLine {
  std::string device, link, state, log;
  bool quiet = false;
  bool any_client = false;
  bool has_start = false;
  ClockTime start;
  EngineOptions engine;
  bool reply_delay_given = false;
};

// Day bit for a short or long day name (any case), 0 if none.
uint8_t parse_day(const std::string& name);
// "Tue 07:45" or "tuesday 07:45:30"; false when it is neither.
bool parse_start(const std::string& text, ClockTime& t);

// 0 to go on; -1 after --help or --version (exit code 0); otherwise the
// exit code, after the message on standard error.
int parse_args(int argc, char** argv, CommandLine& s);

}  // namespace cp290sim
