#include "daemon/event_loop.h"

#include <algorithm>

namespace cp290d {

EventLoop::EventLoop(Clock clock, int64_t max_wait_ms, Wait wait)
    : clock_(std::move(clock)),
      max_wait_ms_(max_wait_ms),
      wait_(std::move(wait)),
      now_ms_(clock_()) {
  if (!wait_)
    wait_ = [](std::vector<pollfd>& fds, int timeout_ms) {
      return ::poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    };
}

void EventLoop::add_descriptor(Descriptor fd, WantsWrite wants_write,
                               Ready ready) {
  sources_.push_back({std::move(fd), std::move(wants_write), std::move(ready)});
}

void EventLoop::add_timer(Due due, Fire fire) {
  timers_.push_back({std::move(due), std::move(fire)});
}

int64_t EventLoop::next_deadline_ms() const {
  int64_t next = now_ms_ + max_wait_ms_;
  for (const Timer& timer : timers_)
    if (int64_t due = timer.due(); due >= 0) next = std::min(next, due);
  return next;
}

void EventLoop::fire_due() {
  // Each timer is asked after those before it have run: what one does may
  // make the next due (a reply ended frees the line for the upkeep).
  for (size_t i = 0; i < timers_.size(); ++i)
    if (int64_t due = timers_[i].due(); due >= 0 && due <= now_ms_)
      timers_[i].fire(now_ms_);
}

void EventLoop::turn() {
  now_ms_ = clock_();
  fire_due();
  std::vector<pollfd> fds;
  fds.reserve(sources_.size());
  for (const Source& s : sources_) {
    int fd = s.fd();
    // Always read; write while something waits to be written.
    bool writes = fd >= 0 && s.wants_write && s.wants_write();
    fds.push_back({fd, short(POLLIN | (writes ? POLLOUT : 0)), 0});
  }
  int64_t wait =
      std::clamp<int64_t>(next_deadline_ms() - now_ms_, 0, max_wait_ms_);
  int ready = wait_(fds, int(wait));
  now_ms_ = clock_();
  if (ready <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].fd >= 0 && fds[i].revents)
      sources_[i].ready(fds[i].revents, now_ms_);
}

}  // namespace cp290d
