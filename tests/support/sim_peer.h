// The stand-in CP290 as an in-process far side of a COM port, on the test
// machine's clock: a test wires it to COM1 with
//   pc.machine.set_line(1, pc::make_peer_line(peer, pc.machine.clock()));
// and the program under test talks to the simulated box on the virtual
// clock, so report delays and timeouts cost no real time.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"
#include "sim/engine.h"
#include "tests/support/peer_line.h"

namespace x10test {

class SimPeer : public pc::Peer {
 public:
  explicit SimPeer(cp290sim::EngineOptions options = {});

  cp290sim::Engine& engine() { return engine_; }
  // The engine's log so far, one line each.
  const std::string& log() const { return log_; }
  // The box's clock from now_ms on. Without it the clock starts at the first
  // byte exchanged, at Tuesday 07:45:30 (the test machine's default).
  void set_clock(int64_t now_ms, const cp290sim::ClockTime& time);

  // pc::Peer
  void on_byte(uint8_t byte, int64_t now_ms) override;
  int64_t next_byte_ms() override;
  int take_byte(int64_t now_ms) override;

 private:
  void start(int64_t now_ms);

  cp290sim::Engine engine_;
  std::string log_;
  bool started_ = false;
};

}  // namespace x10test
