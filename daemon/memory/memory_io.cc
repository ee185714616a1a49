/*
 * Stands in for the service's outside world in memory: a device, ports, a watch, a message broker
 * and the clock. World::io() hands out factories and clocks as callables, and World keeps a raw
 * pointer to what each factory makes so that its poll-like wait() can ask that object for
 * readiness. Input is queued on the twins and read back through them, while output is recorded in
 * their public lists. Time is simulated: now_ms moves here only when a wait finds nothing ready
 * and nothing was sent since the last one.
 */
#include "daemon/memory/memory_io.h"

#include <errno.h>
#include <mosquitto.h>

#include <algorithm>
#include <cstring>

namespace cp290d::memory {

namespace {
constexpr int kFirstFd = 1000;  // no descriptor of the process
}  // namespace

DeviceOpening Box::open() {
  DeviceOpening o;
  if (!present_) {
    o.reason = "No such file or directory";
    // After a successful open, only the first failure following a hang-up counts as new; a box
    // that has never opened reports each failure as new.
    o.new_reason = opens == 0 || !hung_up_;
    hung_up_ = true;  // said once
    return o;
  }
  ++opens;
  open_ = true;
  hung_up_ = false;
  incoming_.clear();
  o.open = true;
  return o;
}

int Box::fd() const { return open_ ? world_.descriptor(this) : -1; }

DeviceOutput::Result Box::send(const std::vector<uint8_t>& frame) {
  // A stall refuses a single frame, which is not recorded; the next send goes through.
  if (stalled_) {
    stalled_ = false;
    return DeviceOutput::kStalled;
  }
  frames.push_back(frame);
  world_.came_out();
  return DeviceOutput::kWritten;
}

long Box::read(uint8_t* buffer, size_t size) {
  // 0 means the box is gone, even with bytes still queued, while -2 means nothing is waiting yet.
  if (!present_) return 0;
  if (incoming_.empty()) return -2;
  size_t n = std::min(size, incoming_.size());
  std::copy_n(incoming_.begin(), n, buffer);
  incoming_.erase(incoming_.begin(), incoming_.begin() + long(n));
  return long(n);
}

short Box::ready() const {
  if (!open_) return 0;
  return !present_ ? POLLHUP : incoming_.empty() ? 0 : POLLIN;
}

void Box::says(const std::vector<uint8_t>& bytes) {
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

void Box::unplug() {
  // open_ stays set, so the descriptor remains valid and ready() can report POLLHUP on it.
  present_ = false;
  hung_up_ = false;
}

int Port::fd() const { return world_.descriptor(this); }

size_t Port::send(const uint8_t* bytes, size_t count) {
  // Nobody on the port: lost, as on a serial port nobody has open.
  if (openers_ > 0) got.insert(got.end(), bytes, bytes + count);
  world_.came_out();
  return 0;
}

long Port::receive(uint8_t* buffer, size_t size) {
  size_t n = std::min(size, written_.size());
  std::copy_n(written_.begin(), n, buffer);
  written_.erase(written_.begin(), written_.begin() + long(n));
  return long(n);
}

void Port::writes(const std::vector<uint8_t>& bytes) {
  written_.insert(written_.end(), bytes.begin(), bytes.end());
}

int Watch::fd() const { return world_.descriptor(this); }

std::vector<PortEvent> Watch::take(bool& overflowed) {
  overflowed = false;
  std::vector<PortEvent> taken;
  taken.swap(events);
  return taken;
}

int Broker::fd() const { return world_.descriptor(this); }

void Broker::readable(int64_t) {
  while (!to_do_.empty()) {
    ToDo next = std::move(to_do_.front());
    // Removed before the callback runs, because a callback may publish and so append to this
    // queue; the loop then handles that entry too.
    to_do_.pop_front();
    if (next.kind == kConnect) {
      connected_ = true;
      callbacks_.connected();
    } else if (next.kind == kLose) {
      connected_ = false;
    } else if (connected_) {
      callbacks_.message(next.message.topic, next.message.payload,
                         next.message.retain);
    }
  }
}

void Broker::publish(const Publish& message) {
  if (!connected_) return;
  published.push_back(message);
  world_.came_out();
  for (const std::string& filter : subscribed) {
    bool matches = false;
    if (mosquitto_topic_matches_sub(filter.c_str(), message.topic.c_str(),
                                    &matches) == MOSQ_ERR_SUCCESS &&
        matches) {
      // Queued rather than delivered at once, so the callback runs from readable(). Stopping at
      // the first match gives one delivery even when filters overlap.
      to_do_.push_back({kMessage, {message.topic, message.payload, false}});
      break;
    }
  }
}

void Broker::subscribe(const std::string& topic) {
  if (connected_) subscribed.push_back(topic);
}

int World::descriptor(const void* twin) {
  auto it = std::find(descriptors_.begin(), descriptors_.end(), twin);
  // Appending leaves earlier numbers unchanged: the first object asked about gets 1000, the second
  // 1001.
  if (it == descriptors_.end()) it = descriptors_.insert(it, twin);
  return kFirstFd + int(it - descriptors_.begin());
}

short World::ready(int fd) const {
  size_t index = size_t(fd - kFirstFd);
  if (fd < kFirstFd || index >= descriptors_.size()) return 0;
  const void* twin = descriptors_[index];
  if (twin == box_) return box_->ready();
  if (twin == watch_) return watch_->ready();
  if (twin == broker_) return broker_->ready();
  for (const Port* port : ports_)
    if (twin == port) return port->ready();
  return 0;
}

int World::wait(std::vector<pollfd>& fds, int timeout_ms) {
  waits.push_back(timeout_ms);
  int count = 0;
  for (pollfd& p : fds) {
    // As with poll(), a negative descriptor is ignored and a hang-up is reported even if not
    // requested.
    p.revents = p.fd < 0 ? 0 : short(ready(p.fd) & (p.events | POLLHUP));
    if (p.revents) ++count;
  }
  // Output since the last wait makes this one return without moving the clock. Otherwise an idle
  // wait advances it, up to stop_at_ms if that is not negative: from 100 with a timeout of 50 and
  // a stop at 120, it reaches 120; with a stop at 80 it stays at 100.
  if (came_out_) {
    came_out_ = false;
    return count;
  }
  // Nothing ready: the wait runs out.
  if (count == 0)
    now_ms = stop_at_ms >= 0
                 ? std::max(now_ms, std::min(now_ms + timeout_ms, stop_at_ms))
                 : now_ms + timeout_ms;
  return count;
}

ServiceIo World::io() {
  ServiceIo io;
  int64_t start_ms = now_ms;
  io.monotonic_ms = [this] { return now_ms; };
  // Wall time counts from this io() call: if now_ms was 500 then and is 700 now, the result is
  // wall_start_ms + 200.
  io.wall_ms = [this, start_ms] { return wall_start_ms + now_ms - start_ms; };
  io.wait = [this](std::vector<pollfd>& fds, int timeout_ms) {
    return wait(fds, timeout_ms);
  };
  io.device = [this](const std::string& path) {
    auto box = std::make_unique<Box>(*this, path);
    box_ = box.get();
    return box;
  };
  io.port = [this](const std::string& link, gid_t) {
    // Without a slash, npos + 1 wraps to 0 and the whole link is the name.
    std::string name = link.substr(link.find_last_of('/') + 1);
    auto port = std::make_unique<Port>(*this, name);
    ports_.push_back(port.get());
    return port;
  };
  io.watch = [this] {
    auto watch = std::make_unique<Watch>(*this);
    watch_ = watch.get();
    return watch;
  };
  io.broker = [this](const std::string&, int, MqttCallbacks callbacks) {
    auto broker = std::make_unique<Broker>(*this, std::move(callbacks));
    broker_ = broker.get();
    return broker;
  };
  return io;
}

}  // namespace cp290d::memory
