#include "direct/pasket.h"

#include <cstddef>
#include <string>

#include "link/cp290.h"
#include "link/decimal.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "link/words.h"
#include "pc/pc.h"

namespace pasket {
namespace {

constexpr const char* kCommandList = "ON, OFF, DIM, UP or FADE.";

struct Command {
  const char* keyword;
  int function;
  bool takes_level;
};

// Matched in this order.
constexpr Command kCommands[] = {
    {"ON", x10::kOn, false},     {"OFF", x10::kOff, false},
    {"FADE", x10::kFade, false}, {"DIM", x10::kDim, true},
    {"UP", x10::kUp, true},
};

void print_help() {
  const std::string command_line = std::string("Command : ") + kCommandList;
  x10::help_box(
      std::string("PASKET v") + kVersion +
          ", Direct command utility for the X10 Powerhouse",
      {
          {0, "Usage: PASKET <-c> <-w> Unit Command Level"},
          {11, "-c      : Specify COM port to use. (Default is 1)"},
          {11, "-w      : Tells PASKET NOT to wait for command echo."},
          {21, "PASKET will ALWAYS wait for an ack, however."},
          {11, "Unit    : Specify house and unit, eg A1, B5, etc."},
          {21, "If just house is specified, the command will"},
          {21, "apply to all units of the house code."},
          {11, command_line},
          {11, "Level   : Integer from 0 (bright) to 15 (dim)."},
          {21, "Use only with DIM or UP command.  For UP"},
          {21, "command, this specifies amount to brighten"},
          {21, "from 0 (very little) to 15 (maximum)."},
      });
}

// The unit word (A1, B, ...) at args[next]: its house and unit mask. False,
// having said so, when it is missing or its house is not A to P.
bool read_unit(const std::vector<std::string>& args, std::size_t& next,
               int& house, x10::UnitMask& units) {
  if (next >= args.size()) {
    pc::printf("No House and Code entered.  Enter PASKET ? for help.\n");
    return false;
  }
  const std::string& unit = args[next++];
  unsigned char letter = unit.empty() ? 0 : static_cast<unsigned char>(unit[0]);
  house = x10::house_index(letter);
  units = 0xFFFF;
  if (unit.size() > 1) {
    int n = x10::read_decimal(unit.c_str() + 1);
    // A unit outside 1..16 leaves the mask empty; the command still goes out.
    units = (n >= 1 && n <= 16) ? x10::unit_bit(n) : 0;
  }
  if (house < 0 || house > 15) {
    pc::printf("Unrecognized House code.  Retry with one of A thru P.\n");
    return false;
  }
  return true;
}

// The command word at args[next], and its level after it when it takes one.
// Null, having said so, when either is missing or the word is no command.
const Command* read_command(const std::vector<std::string>& args,
                            std::size_t& next, int& level) {
  if (next >= args.size()) {
    pc::printf("No command entered.  Retry with command of %s\n", kCommandList);
    return nullptr;
  }
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (x10::words_equal(args[next].c_str(), candidate.keyword)) {
      command = &candidate;
      break;
    }
  }
  ++next;
  if (command == nullptr) {
    pc::printf("Unrecognized command.  Command must be one of %s\n",
               kCommandList);
    return nullptr;
  }
  level = 0;
  if (command->takes_level) {
    if (next >= args.size()) {
      pc::printf("No level entered.  Retry with level of 0 thru 15.\n");
      return nullptr;
    }
    const std::string& text = args[next++];
    level = x10::read_decimal(text.c_str()) & 0x0F;
    if (!x10::plain_decimal(text.c_str(), level))
      pc::report("level " + text + " is sent as " + std::to_string(level));
  }
  return command;
}

// Sends the command and waits for the box's reply: the exit code.
int send_command(int port, const Command& command, int house,
                 x10::UnitMask units, int level, bool wait_for_echo) {
  x10::open_link(port, 0, x10::kReplyTimeout);
  x10::send_direct_command(command.function, house, units, level);
  if (wait_for_echo) pc::printf("Waiting for command upload.\n");
  int exit_code = 0;
  if (x10::await_direct_reply(wait_for_echo ? 1 : 0) == 1) {
    pc::printf("Command Successful.\n");
  } else {
    pc::printf("\n**  ERROR  Unexpected or no reply from Powerhouse.\n");
    exit_code = 3;
  }
  x10::close_link();
  return exit_code;
}

}  // namespace

int pasket_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "pasket", kVersion, print_help,
                           x10::NoArguments::help))
    return 0;

  int port = 0;
  bool wait_for_echo = true;
  int first =
      x10::read_options(args, "PASKET", port, [&](char letter, std::size_t&) {
        if (letter == 'w') wait_for_echo = false;
        return true;
      });
  if (first < 0) return 1;
  std::size_t next = static_cast<std::size_t>(first);

  const std::size_t unit_at = next;
  int house = 0;
  x10::UnitMask units = 0;
  if (!read_unit(args, next, house, units)) return 1;
  int level = 0;
  const Command* command = read_command(args, next, level);
  if (!command) return 1;
  x10::warn_late_options(args, next,
                         command->takes_level ? "after the level is ignored"
                                              : "after the command is ignored");
  if (units == 0)
    pc::report("unit " + args[unit_at] +
               " is not 1 to 16: the command goes to no unit");
  return send_command(port, *command, house, units, level, wait_for_echo);
}

}  // namespace pasket
