// Setting up the stand-in PC: the clock, the host lines behind COM1 and COM2,
// standard input and output. A program's main builds one from the
// environment; a test builds one with a virtual clock, in-process peers and
// captured output, and makes it current for its scope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace pc {

// ---- Clocks -------------------------------------------------------------------
// The PC clock (wall time, settable through DOS) and a monotonic clock for
// deadlines, from one source.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t monotonic_ms() = 0;
  virtual int64_t wall_ms() = 0;  // milliseconds since the epoch
  // DOS set time: keeps the date, sets the local time of day. 0 accepted.
  virtual int set_time_of_day(int hours, int minutes, int seconds,
                              int hundredths) = 0;
  // True for a clock whose time only moves by advance_to (the virtual clock).
  virtual bool is_virtual() const { return false; }
  // True for the host's own clock, whose setting changes the host clock.
  virtual bool sets_host_clock() const { return false; }
  virtual void advance_to(int64_t /*monotonic_ms*/) {}
};

// The host's clocks; setting the time sets the host clock (needs root).
std::unique_ptr<Clock> make_real_clock();
// Starts at the given local time and runs at real speed; setting the time
// moves only this clock. Used for X10_FAKE_TIME.
std::unique_ptr<Clock> make_fake_clock(int64_t start_wall_seconds);
// Starts at the given local time and stands still until advanced; idle()
// jumps it to the next thing that can happen.
std::unique_ptr<Clock> make_virtual_clock(int64_t start_wall_seconds);
// "YYYY-MM-DD hh:mm:ss" local time to seconds since the epoch; -1 if malformed.
int64_t parse_local_time(const char* text);

// ---- Host lines ---------------------------------------------------------------
struct LineSettings {
  unsigned baud = 0;     // 0 while the divisor latch holds 0
  int data_bits = 8;     // 5..8
  char parity = 'N';     // N, O, E, M (mark), S (space)
  int stop_bits = 1;     // 1 or 2
  bool send_break = false;
};

// Modem status register bits as a host line reports them.
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;

// The far side of a UART: a tty, or an in-process peer in tests.
class HostLine {
 public:
  virtual ~HostLine() = default;
  // Opens and locks the device; on failure false and reason says why.
  virtual bool open(std::string& reason) = 0;
  virtual void close() = 0;
  virtual void apply(const LineSettings& settings) = 0;
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  virtual uint8_t modem_status() = 0;  // kMsr* bits
  virtual void transmit(uint8_t byte) = 0;
  virtual int receive() = 0;  // the next byte from the far side, or -1
  // A descriptor that poll() can wait on for received bytes, or -1.
  virtual int poll_fd() const { return -1; }
  // When the next received byte is due on the monotonic clock, -1 if none is
  // scheduled (in-process peers; lets the virtual clock jump to it).
  virtual int64_t next_receive_ms() const { return -1; }
  // The device for messages ("/dev/ttyS0"); empty for in-process lines.
  virtual std::string name() const { return {}; }
  // Bytes the device could not take yet wait inside the line; idle() polls
  // for room while this is true and calls service() to send them.
  virtual bool output_pending() const { return false; }
  virtual void service() {}
  // A pseudo-terminal: the far side is a program (the simulator), not a box.
  virtual bool is_pseudo_terminal() const { return false; }
  // The device reported a hang-up or an error (a pty whose far side ended,
  // a USB adapter pulled): nothing more can come or go.
  virtual bool gone() const { return false; }
};

// A tty device (a real serial port, or the slave side of a pty).
std::unique_ptr<HostLine> make_tty_line(std::string path);

// In-process far side for tests, driven by the machine's clock.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void on_byte(uint8_t byte, int64_t now_ms) = 0;  // sent by the PC
  virtual int64_t next_byte_ms() = 0;      // when the next byte is due, -1 none
  virtual int take_byte(int64_t now_ms) = 0;  // a byte due by now_ms, or -1
  // What the PC programmed on its UART (tests look at these).
  virtual void on_settings(const LineSettings& /*settings*/) {}
  virtual void on_modem_control(bool /*dtr*/, bool /*rts*/) {}
  // The far side went away (tests of a pulled adapter).
  virtual bool gone() { return false; }
};
std::unique_ptr<HostLine> make_peer_line(Peer& peer, Clock& clock);

// ---- Speaker --------------------------------------------------------------------
struct Tone {
  unsigned divisor;      // PIT channel 2 count
  unsigned frequency;    // 1193180 / divisor (0 for divisor 0)
  int64_t start_ms;      // monotonic
  int64_t duration_ms;
};

// A UART's registers as they stand, read without side effects (tests).
struct UartRegisters {
  uint16_t divisor;
  uint8_t ier, iir, lcr, mcr, lsr;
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
  // process's own.
  static std::unique_ptr<Machine> from_environment();
  // The same, naming the program in its messages ("pasket: ...").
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

Machine& current_machine();

}  // namespace pc
