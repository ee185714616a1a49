// An in-process far side for tests: a Peer the test writes gets the bytes
// the PC sends and gives the bytes it answers, timed by the machine's
// clock, through a host line of the stand-in PC. Test support only: no
// program links it.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/host_line.h"

namespace pc {

class Peer {
 public:
  virtual ~Peer() = default;
  virtual void on_byte(uint8_t byte, int64_t now_ms) = 0;  // sent by the PC
  virtual int64_t next_byte_ms() = 0;  // when the next byte is due, -1 none
  virtual int take_byte(int64_t now_ms) = 0;  // a byte due by now_ms, or -1
  // What the PC programmed on its UART (tests look at these).
  virtual void on_settings(const LineSettings& /*settings*/) {}
  virtual void on_modem_control(bool /*dtr*/, bool /*rts*/) {}
  // The far side went away (tests of a pulled adapter).
  virtual bool gone() { return false; }
};
std::unique_ptr<HostLine> make_peer_line(Peer& peer, Clock& clock);

}  // namespace pc
