// The daemon's poll loop as a small event loop: a descriptor is registered
// with its handler in one call, a deadline in another, and each turn waits
// for the first ready descriptor or the nearest deadline. Adding a source
// is one call; nothing else in the loop changes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace cp290d {

class EventLoop {
 public:
  // Asked anew each turn: the descriptor (-1: none just now) and whether
  // something waits to be written to it (POLLOUT too).
  using Descriptor = std::function<int()>;
  using WantsWrite = std::function<bool()>;
  // Its poll revents, and the monotonic time the wait ended at.
  using Ready = std::function<void(short revents, int64_t now_ms)>;
  // The next monotonic ms something is due, -1 for none.
  using Deadline = std::function<int64_t()>;

  // Handlers are called in the order their descriptors were added.
  void add_descriptor(Descriptor fd, WantsWrite wants_write, Ready ready);
  void add_deadline(Deadline next);

  // The nearest deadline, now_ms + max_wait_ms at the latest.
  int64_t next_deadline_ms(int64_t now_ms, int64_t max_wait_ms) const;
  // Waits from now_ms until a descriptor is ready or the nearest deadline,
  // then calls woke(now) and the ready descriptors' handlers. clock gives
  // the monotonic ms.
  void turn(int64_t now_ms, int64_t max_wait_ms,
            const std::function<int64_t()>& clock,
            const std::function<void(int64_t)>& woke);

 private:
  struct Source {
    Descriptor fd;
    WantsWrite wants_write;
    Ready ready;
  };
  std::vector<Source> sources_;
  std::vector<Deadline> deadlines_;
};

}  // namespace cp290d
