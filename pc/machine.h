// Setting up the stand-in PC: its clock, the host lines behind COM1 and
// COM2, standard input and output. A program's main builds one from the
// environment; a test builds one with a virtual clock, in-process peers and
// captured output, and makes it current for its scope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/clocks.h"
#include "pc/host_line.h"
#include "pc/pc.h"
#include "pc/uart8250.h"

namespace pc {

// ---- Speaker --------------------------------------------------------------------
struct Tone {
  unsigned divisor;    // PIT channel 2 count
  unsigned frequency;  // 1193180 / divisor (0 for divisor 0)
  int64_t start_ms;    // monotonic
  int64_t duration_ms;
};

// ---- The machine -------------------------------------------------------------
class Machine {
 public:
  explicit Machine(std::unique_ptr<Clock> clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A program's machine: COM1 and COM2 are the ttys named by X10COM1 and
  // X10COM2 (default /dev/ttyS0, /dev/ttyS1), the clock is X10_FAKE_TIME's
  // fake clock when that is set (a malformed value is reported and ignored),
  // else the real one; standard input, output and the terminal are the
  // process's own. Messages name the program ("pasket: ...").
  static std::unique_ptr<Machine> from_environment(
      const std::string& program_name);
  void set_program_name(std::string name);
  // Whether DOS set time may set the host clock (the real clock only). Off
  // unless run_program built the machine; refused anyway while a COM port's
  // device is a pseudo-terminal, whose far side is a simulator.
  void allow_host_clock_setting(bool allow);
  const std::string& program_name() const;

  Clock& clock();
  void set_line(int com, std::unique_ptr<HostLine> line);  // com 1 or 2
  HostLine* line(int com);

  // Tests: standard input from these bytes (keys and lines alike); its end
  // is the end of input. Without it the process's standard input is used.
  void set_input(std::string bytes);
  // Tests: standard output collected here instead of fd 1.
  void capture_output();
  std::string take_output();
  // Standard error lines (device open failures) collected in tests.
  std::string take_errors();
  // write_cp437 in capture mode: UTF-8 when true, raw code page 437 bytes
  // when false (the default, so tests compare the bytes the programs mean).
  void set_cp437_utf8(bool utf8);

  // Tests: the model byte at F000:FFFE (0xFD for a PCjr), the UART registers
  // of COM n, and line errors (LSR bits 1..4) reported by COM n's line.
  void set_model_byte(uint8_t model);
  UartRegisters uart_registers(int com) const;
  void uart_line_error(int com, uint8_t lsr_bits);

  const std::vector<Tone>& tones() const;
  void set_dos_version(uint8_t major, uint8_t minor);
  // Pretend Control-Break was pressed (tests).
  void press_break();

  struct Impl;
  Impl& impl();

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes the machine the one that the calls of pc.h act on, for its scope.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

// The current machine; with none set up, a message on standard error and
// abort (never a machine of the process's own ports and clock).
Machine& current_machine();

}  // namespace pc
