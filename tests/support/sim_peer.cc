#include "tests/support/sim_peer.h"

namespace x10test {

SimPeer::SimPeer(cp290sim::EngineOptions options)
    : engine_(std::move(options)) {
  engine_.set_log([this](const std::string& line) { log_ += line + "\n"; });
}

void SimPeer::set_clock(int64_t now_ms, const cp290sim::ClockTime& time) {
  engine_.set_clock(now_ms, time);
  started_ = true;
}

void SimPeer::start(int64_t now_ms) {
  if (!started_) set_clock(now_ms, {2, 7, 45, 30});
}

void SimPeer::on_byte(uint8_t byte, int64_t now_ms) {
  start(now_ms);
  engine_.receive(byte, now_ms);
}

// Only times at which a byte can come: the virtual clock jumps to them. A
// minute boundary (timers) may bring none; the next call then looks further.
int64_t SimPeer::next_byte_ms() {
  int64_t output = engine_.next_output_ms();
  int64_t timer = started_ ? engine_.next_timer_ms() : -1;
  if (output < 0) return timer;
  if (timer < 0) return output;
  return output < timer ? output : timer;
}

int SimPeer::take_byte(int64_t now_ms) {
  start(now_ms);
  engine_.advance(now_ms);
  return engine_.take_output(now_ms);
}

}  // namespace x10test
