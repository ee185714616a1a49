#include "clock/quendal.h"

#include <cstddef>
#include <string>

#include "link/clock_ops.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "pc/pc.h"

namespace quendal {
namespace {

void print_help() {
  x10::help_box(
      std::string("QUENDAL v") + kVersion +
          ", Query and set the X10 Powerhouse CP290 time",
      {
          {0, "Usage: QUENDAL <-c> <g|G> <-s|S> <?>"},
          {16, "-c : Specify COM port to use. (Default is 1)"},
          {16, "-g : Automatically set DOS time from time in your Powerhouse."},
          {16, "-G : Like '-g', but waits to sync up the clock on seconds."},
          {16, "-s : Automatically set the time in your Powerhouse from DOS."},
          {16, "-S : Like '-s', but waits to sync up the clock on seconds."},
          {16, "?  : Display this help message."},
      });
}

}  // namespace

int quendal_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "quendal", kVersion, print_help,
                           x10::NoArguments::run))
    return 0;

  int port = 0;
  bool interactive = true;
  bool to_dos = false;
  bool to_cp290 = false;
  bool sync = false;
  // The case matters only here: -G and -S also wait for the second.
  auto clock_option = [&](char letter, std::size_t& at) {
    if (letter == 'g') {
      if (args[at][1] == 'G') sync = true;
      to_dos = true;
      interactive = false;
      to_cp290 = false;
    } else if (letter == 's') {
      if (args[at][1] == 'S') sync = true;
      to_cp290 = true;
      interactive = false;
    }
    return true;
  };
  int first = x10::read_options(args, "QUENDAL", port, clock_option);
  if (first < 0) return 1;
  x10::warn_options_after_word(args, static_cast<std::size_t>(first));

  x10::open_link(port, 0, x10::kReplyTimeout);
  int exit_code = 0;
  if (interactive && x10::change_cp290_clock() < 0) {
    exit_code = 3;
    pc::printf("** Failure to change X10 time.\n");
  }
  if (to_dos && x10::set_dos_clock_from_cp290(sync ? 1 : 0) < 0) {
    exit_code = 3;
    pc::printf("** Failure to set DOS time from X10.\n");
  }
  if (to_cp290 && x10::set_cp290_clock_from_dos(sync ? 1 : 0) < 0) {
    pc::printf("** Failure to download DOS time to X10.\n");
    exit_code = 3;
  }
  x10::close_link();
  return exit_code;
}

}  // namespace quendal
