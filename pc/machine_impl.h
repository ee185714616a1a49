// The inside of a Machine: the device models, the vector table, the host
// lines, input, output and the break state. Only pc/ includes this.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/com_ports.h"
#include "pc/input_reader.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/pit_speaker.h"
#include "pc/uart8250.h"

namespace pc {

struct Machine::Impl {
  explicit Impl(std::unique_ptr<Clock> c);

  // ---- CPU
  // Takes pending interrupts while the interrupt flag is set.
  void deliver_interrupts();
  bool interrupt_flag = true;
  int interrupt_depth = 0;

  // ---- devices
  std::unique_ptr<Clock> clock;
  Pic8259 pic;
  PitSpeaker speaker;
  std::array<Uart8250, 2> uarts;
  std::array<std::unique_ptr<HostLine>, 2> lines;
  std::array<bool, 2> line_open{false, false};
  // A line whose descriptor reported an error or hang-up without data is
  // no longer waited on (poll would return at once for ever); it is still
  // read at every pump, and the first byte it gives clears this.
  std::array<bool, 2> poll_broken{false, false};
  // The program's receive queue room per line (set_receive_room); null: none
  // told, the UART alone decides.
  std::array<ReceiveRoom, 2> receive_room{nullptr, nullptr};
  // Line i (0, 1) is open and a received byte can move into its UART now.
  bool can_take(int i) const;
  static int com_of_port(uint16_t port);  // 1, 2 or 0

  // ---- memory
  std::array<uint32_t, 256> vectors{};
  uint8_t model_byte = 0xFC;
  DosVersion dos_version{5, 0};
  uint8_t peek(uint32_t linear) const;

  bool host_clock_allowed = false;
  bool used_pseudo_terminal = false;  // a COM port was a pty in this run

  // ---- clock readings
  bool have_tick_day = false;
  int tick_day = 0;  // tm_yday + 1000 * tm_year of the last tick reading

  // ---- host lines and waiting
  void open_line(int com);
  void close_line(int com);
  // Line i's device is gone (HostLine::gone), reported once per opening;
  // a device that could not be opened is gone from the start (its failure
  // said at the open).
  bool line_gone(int i);
  std::array<bool, 2> gone_reported{false, false};
  std::array<bool, 2> open_failed{false, false};
  // Where line i's device came from ("X10COM1 is not set"); empty when a
  // test set the line.
  std::array<std::string, 2> line_origin;
  // Line i's far side was silent when needed (host_line_silent); at the
  // end of the run explain_silence says which device the port was and why
  // that one.
  std::array<bool, 2> silent{false, false};
  void explain_silence();
  // A line setting line i's device refused or did not keep, reported once
  // for the device however often the program sets or reopens the line.
  void check_line_settings(int i);
  std::array<bool, 2> line_failure_reported{false, false};
  // "COM1 (/dev/ttyS0)" for messages; "COM1" for an in-process line.
  std::string line_label(int i) const;
  // Moves received bytes into free UARTs (interrupts drain them) while the
  // program's queue has room, and sends bytes a device could not take; the
  // number of bytes moved.
  int pump();
  // Waits up to timeout_ms (real clocks) for a line, the keyboard or a
  // signal; with a virtual clock advances it instead (see idle()).
  void wait(int64_t wake_ms, bool for_keys);

  // ---- keyboard, Control-Break
  InputReader input;
  bool break_pressed = false;
  bool in_break = false;
  BreakAction break_action = BreakAction::system_default;
  BreakHandler break_handler = nullptr;
  bool sigint_changed = false;
  bool termination_caught = false;  // catch_termination was called
  void check_break();

  // ---- output
  bool capture = false;
  std::string captured;
  std::string errors;
  std::string out_buffer;
  bool cp437_utf8 = false;
  bool ring_bell = false;  // real runs: the terminal bell for each tone
  std::string program_name = "x10";
  // What waits while the console is held (hold_console): output for
  // standard output or error, or an action, in order.
  struct Held {
    enum Kind { out, error, action } kind;
    std::string text;
    std::function<void()> run;
    int64_t takes_ms = 0;
  };
  bool holding = false;
  int64_t hold_until_ms = 0;
  std::size_t held_bytes = 0;
  std::vector<Held> held;
  // True while the console holds; once the verdict is due, settles first
  // (before_console's hook ends the hold) and gives false.
  bool holds_now();
  // Runs the hook that before_console set, if any.
  void settle_console();
  void write(std::string_view bytes);
  void flush();
  // One line (newline added) on standard error, or into errors in tests.
  void report(const std::string& line);
};

void ring_terminal_bell();

// The machine the pc.h calls act on.
Machine::Impl& current_impl();

}  // namespace pc
