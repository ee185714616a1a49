// cp290sim's request reader and protocol engine fed arbitrary bytes from the
// PC. The first byte picks the engine's options: bit 0 pacing, bits 1-3 a
// fault on every request, bits 4-7 the gap between bytes in tenths of a
// second (past the partial-request timeout at the top). Then the clock runs
// on for three minutes so that stored timer events fire.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/engine.h"

namespace {

cp290sim::EngineOptions options_for(uint8_t flags) {
  using cp290sim::Fault;
  cp290sim::EngineOptions options;
  options.pace = flags & 1;
  // clang-format off
  const Fault faults[] = {
      {Fault::kNoReply, 0, 0}, {Fault::kDelay, 1500, 0}, {Fault::kStatus, 0, 0},
      {Fault::kBadChecksum, 0, 0}, {Fault::kCut, 3, 0}, {Fault::kNoise, 300, 0},
      {Fault::kReportMid, 0, 0},
  };
  // clang-format on
  int kind = (flags >> 1) & 7;
  if (kind > 0) options.faults.push_back(faults[kind - 1]);
  return options;
}

// Takes every byte due by now_ms; aborts if the engine's queue never drains.
void drain(cp290sim::Engine& engine, int64_t now_ms) {
  for (long n = 0; engine.take_output(now_ms) >= 0; ++n)
    if (n > (2L << 20)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cp290sim::Engine engine(options_for(data[0]));
  size_t logged = 0;
  engine.set_log([&logged](const std::string& line) { logged += line.size(); });
  engine.set_clock(0, cp290sim::ClockTime{2, 23, 58, 30});
  const int64_t gap_ms = int64_t(data[0] >> 4) * 100 + 1;
  int64_t now = 0;
  for (size_t i = 1; i < size; ++i) {
    now += gap_ms;
    engine.receive(data[i], now);
    drain(engine, now);
  }
  for (int64_t end = now + 180000; now < end; now += 1000) {
    engine.advance(now);
    drain(engine, now);
  }
  drain(engine, now + 100000000);  // whatever is still queued, a day later
  return 0;
}
