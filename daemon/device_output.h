// What waits to be written to the box's device. A frame is queued whole or
// not at all, so the box never gets a request with its head or tail cut
// off: a device that has not taken what waits when the next frame comes
// has stalled (a wedged adapter), and its owner treats it as gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cp290d {

class DeviceOutput {
 public:
  // limit: the most bytes that may wait for the device.
  explicit DeviceOutput(size_t limit) : limit_(limit) {}

  enum Result { kWritten, kStalled, kFailed };
  // Queues frame and writes what the device takes now. kStalled, nothing
  // queued, when the frame does not fit behind what still waits; kFailed,
  // with errno, when the device refused the write (not for being full).
  Result send(int fd, const std::vector<uint8_t>& frame);
  // Writes what waits, as far as the device takes it: kWritten or kFailed.
  Result flush(int fd);
  bool waiting() const { return !pending_.empty(); }
  size_t size() const { return pending_.size(); }
  void clear() { pending_.clear(); }

 private:
  size_t limit_;
  std::string pending_;
};

}  // namespace cp290d
