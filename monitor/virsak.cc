#include "monitor/virsak.h"

#include <cstddef>
#include <string>

#include "link/console.h"
#include "link/cp290.h"
#include "link/date_text.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "link/serial.h"
#include "pc/pc.h"

namespace virsak {
namespace {

constexpr uint16_t kBeepHz = 1800;
constexpr uint16_t kBeepHundredths = 10;
constexpr uint16_t kByteWait = 20;  // hundredths, before each look at the queue
constexpr uint16_t kPulseWait =
    80;  // hundredths, more while the line is silent
constexpr char kPulse[4] = {'\x03', '\x04', '\x05',
                            '\x06'};    // heart, diamond, club, spade
constexpr std::size_t kDateWidth = 16;  // "Www Mmm dd hh:mm"

struct MonitorState {
  int16_t port = 0;
  bool quiet = false;
  int16_t pulse_index = 0;
  FrameState frame;
};

void print_help() {
  x10::help_box(std::string("VIRSAK  v") + kVersion + ", Monitor X10 events",
                {
                    {0, "Usage: VIRSAK  <-c> <-q> <?>"},
                    {16, "-c : Specify COM port to use. (Default is 1)"},
                    {16, "-q : Run quietly, no beeps or pulse."},
                    {16, "?  : Display this help message."},
                });
}

// Each piece goes out at once: a terminal shows the line as the bytes come
// and a log file or the journal has it without waiting for a buffer to fill.
void show(const std::string& piece) {
  pc::write_cp437(piece);
  pc::flush();
}

void take_byte(MonitorState& state, uint8_t byte) {
  bool complete = follow(state.frame, byte);
  if (state.frame.frame_position == 2)
    show(report_head(pc::local_time(pc::time_seconds()),
                     state.frame.house_letter));
  if (!complete) return;
  show(report_units(state.frame.units, state.frame.function_code));
  if (!state.quiet) x10::beep(kBeepHz, kBeepHundredths);
  show(report_close());
}

}  // namespace

bool follow(FrameState& state, uint8_t byte) {
  // A 255 counts as data only inside a report, after its first byte; before
  // the first byte it is still the sync.
  if (byte == 0xFF && (state.frame_position < 1 || state.frame_position > 5)) {
    state.frame_position = 0;
  } else {
    ++state.frame_position;
  }
  switch (state.frame_position) {
    case 2:
      state.house_letter = x10::house_letter(static_cast<uint8_t>(byte & 0xF0));
      state.function_code = static_cast<int16_t>(byte & 0x0F);
      return false;
    case 3: state.low_unit_byte = byte; return false;
    case 4:
      state.units = static_cast<x10::UnitMask>(byte << 8 | state.low_unit_byte);
      return true;
    default: return false;
  }
}

std::string report_head(const std::tm& local, char house_letter) {
  std::string piece = x10::date_text(local).substr(0, kDateWidth);
  piece += " \x10  House ";
  piece += house_letter;
  piece += ", ";
  return piece;
}

std::string report_units(x10::UnitMask units, int function_code) {
  std::string piece;
  if (units == 0xFFFF) {
    piece = "AllUnits, ";
  } else {
    piece = "Unit(";
    bool first = true;
    for (int unit = 1; unit <= 16; ++unit) {
      if (!(units & x10::unit_bit(unit))) continue;
      if (!first) piece += ',';
      piece += std::to_string(unit);
      first = false;
    }
    piece += "), ";
  }
  switch (function_code) {
    case 2: piece += "On "; break;
    case 3: piece += "Off"; break;
    case 4: piece += "Dim"; break;
    case 5: piece += "Up "; break;
    default: piece += "Function " + std::to_string(function_code); break;
  }
  return piece;
}

std::string report_close() { return "  \x11\n"; }

int virsak_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "virsak", kVersion, print_help,
                           x10::NoArguments::run))
    return 0;

  MonitorState state;
  int port = 0;
  int first =
      x10::read_options(args, "VIRSAK", port, [&](char letter, std::size_t&) {
        if (letter == 'q') state.quiet = true;
        return true;
      });
  if (first < 0) return 1;
  x10::warn_options_after_word(args, static_cast<std::size_t>(first));
  state.port = static_cast<int16_t>(port);

  // SIGTERM and SIGHUP end the monitor as a key does, so that it can run as
  // a service with nobody at a keyboard.
  pc::catch_termination();
  x10::open_link(state.port, 0, x10::kMonitorTimeout);
  pc::printf(
      "VIRSAK v1.0.  Press any key to exit.  Enter VIRSAK ? for help.\n");
  if (!state.quiet)
    pc::printf("CP290 timer events will be displayed as they occur.\n\n");
  pc::flush();

  bool key_pressed = false;
  bool gone = false;
  for (;;) {
    x10::wait_hundredths(kByteWait);
    int byte = x10::get_byte();
    if (byte < 0) {
      // Everything received has been shown; from a device that has gone
      // away nothing more can come, and watching it would show nothing for
      // ever.
      if (x10::link_gone()) {
        gone = true;
        break;
      }
      if (!state.quiet) show(std::string(1, kPulse[state.pulse_index]) + "\r");
      state.pulse_index = static_cast<int16_t>((state.pulse_index + 1) & 3);
      if (!pc::termination_requested()) x10::wait_hundredths(kPulseWait);
    } else {
      take_byte(state, static_cast<uint8_t>(byte));
    }
    if (pc::termination_requested()) break;
    if (pc::dos_key_available()) {
      key_pressed = true;
      break;
    }
  }
  if (key_pressed) pc::dos_read_key();
  x10::close_link();
  return gone ? 3 : 0;
}

}  // namespace virsak
