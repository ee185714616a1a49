// Host lines: what stands behind a UART's line side (the settings it
// programs, the modem lines, the bytes both ways), as a tty device or as an
// in-process peer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/clocks.h"

namespace pc {

struct LineSettings {
  unsigned baud = 0;  // 0 while the divisor latch holds 0
  int data_bits = 8;  // 5..8
  char parity = 'N';  // N, O, E, M (mark), S (space)
  int stop_bits = 1;  // 1 or 2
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
  // Why the device refused line settings, or did not keep them, since the
  // last call; empty when all took.
  virtual std::string take_line_settings_failure() { return {}; }
};

// A tty device (a real serial port, or the slave side of a pty).
std::unique_ptr<HostLine> make_tty_line(std::string path);

}  // namespace pc
