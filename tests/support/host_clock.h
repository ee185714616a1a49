// The host's monotonic clock in milliseconds, for the bounded waits of the
// tests that talk to real processes and ptys (not the stand-in PC's clock).
#pragma once

#include <time.h>

#include <cstdint>

namespace x10test {

inline int64_t host_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A pause of ms milliseconds between two looks at something outside.
inline void pause_ms(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace x10test
