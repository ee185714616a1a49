#include "daemon/event_loop.h"

#include <poll.h>

#include <algorithm>

namespace cp290d {

void EventLoop::add_descriptor(Descriptor fd, WantsWrite wants_write,
                               Ready ready) {
  sources_.push_back({std::move(fd), std::move(wants_write), std::move(ready)});
}

void EventLoop::add_deadline(Deadline next) {
  deadlines_.push_back(std::move(next));
}

int64_t EventLoop::next_deadline_ms(int64_t now_ms, int64_t max_wait_ms) const {
  int64_t next = now_ms + max_wait_ms;
  for (const Deadline& deadline : deadlines_)
    if (int64_t due = deadline(); due >= 0) next = std::min(next, due);
  return next;
}

void EventLoop::turn(int64_t now_ms, int64_t max_wait_ms,
                     const std::function<int64_t()>& clock,
                     const std::function<void(int64_t)>& woke) {
  std::vector<pollfd> fds;
  fds.reserve(sources_.size());
  for (const Source& s : sources_) {
    int fd = s.fd();
    // Always read; write while something waits to be written.
    bool writes = fd >= 0 && s.wants_write && s.wants_write();
    fds.push_back({fd, short(POLLIN | (writes ? POLLOUT : 0)), 0});
  }
  int64_t wait = std::clamp<int64_t>(
      next_deadline_ms(now_ms, max_wait_ms) - now_ms, 0, max_wait_ms);
  int r = poll(fds.data(), nfds_t(fds.size()), int(wait));
  int64_t now = clock();
  if (woke) woke(now);
  if (r <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].fd >= 0 && fds[i].revents)
      sources_[i].ready(fds[i].revents, now);
}

}  // namespace cp290d
