#include "daemon/device_output.h"

#include <errno.h>
#include <unistd.h>

namespace cp290d {

DeviceOutput::Result DeviceOutput::send(int fd,
                                        const std::vector<uint8_t>& frame) {
  if (pending_.size() + frame.size() > limit_) return kStalled;
  pending_.append(frame.begin(), frame.end());
  return flush(fd);
}

DeviceOutput::Result DeviceOutput::flush(int fd) {
  while (!pending_.empty()) {
    ssize_t n = ::write(fd, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return kFailed;
    } else {
      break;  // full: poll says when there is room
    }
  }
  return kWritten;
}

}  // namespace cp290d
