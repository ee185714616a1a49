// The daemon's poll loop as a small event loop: each descriptor and each
// timer is registered with its handler in one call, and each turn runs the
// timers that are due, then waits for the first ready descriptor or the
// nearest deadline. Adding a source is one call; nothing else in the loop
// changes. The clock is the caller's (monotonic ms; a virtual one in
// tests), and so, for tests, may be the wait.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace cp290d {

class EventLoop {
 public:
  using Clock = std::function<int64_t()>;
  // poll(2)'s shape: the descriptors with their events asked for, the
  // longest wait in ms; sets revents and gives how many are ready.
  using Wait = std::function<int(std::vector<pollfd>& fds, int timeout_ms)>;

  // Asked anew each turn: the descriptor (-1: none just now) and whether
  // something waits to be written to it (POLLOUT too).
  using Descriptor = std::function<int()>;
  using WantsWrite = std::function<bool()>;
  // Its poll revents, and the time the wait ended at.
  using Ready = std::function<void(short revents, int64_t now_ms)>;
  // Asked anew each turn: when the timer is next due, -1 while it is not
  // armed. Its handler runs once the clock has reached that, and is to move
  // it on (or disarm it): a timer left due runs again at once.
  using Due = std::function<int64_t()>;
  using Fire = std::function<void(int64_t now_ms)>;

  // wait: poll(2) unless given. max_wait_ms: the longest a turn waits with
  // nothing due.
  explicit EventLoop(Clock clock, int64_t max_wait_ms = 60000,
                     Wait wait = nullptr);

  // Handlers are called in the order their sources were added, timers
  // before descriptors.
  void add_descriptor(Descriptor fd, WantsWrite wants_write, Ready ready);
  void add_timer(Due due, Fire fire);

  // The time the clock gave last: when this turn woke.
  int64_t now_ms() const { return now_ms_; }
  // Reads the clock anew (between turns, as at start): now_ms() from then.
  int64_t tick() { return now_ms_ = clock_(); }
  // The nearest deadline, now_ms() + max_wait_ms at the latest.
  int64_t next_deadline_ms() const;
  // Reads the clock, runs the timers due, waits until a descriptor is ready
  // or the nearest deadline, reads the clock again and calls the handlers
  // of the ready descriptors.
  void turn();

 private:
  struct Source {
    Descriptor fd;
    WantsWrite wants_write;
    Ready ready;
  };
  struct Timer {
    Due due;
    Fire fire;
  };
  void fire_due();

  Clock clock_;
  int64_t max_wait_ms_;
  Wait wait_;
  int64_t now_ms_;
  std::vector<Source> sources_;
  std::vector<Timer> timers_;
};

}  // namespace cp290d
