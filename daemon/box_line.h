// The box's device as cp290d's service uses it: opened (and opened again
// by its rules), polled, written a frame at a time and read. BoxDevice is
// the real one; tests have one in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/device_output.h"

namespace cp290d {

// What came of a try to open the device.
struct DeviceOpening {
  bool open = false;
  std::string reason;       // why not: the open's or the recognition's
  bool busy = false;        // another program holds it
  bool forever = false;     // nothing can tell it again at this path
  bool new_reason = false;  // not the reason the last try failed for
  std::string warning;      // open: the settings it did not keep, or ""
};

class BoxLine {
 public:
  virtual ~BoxLine() = default;
  virtual DeviceOpening open() = 0;
  // What waited to be written goes with it.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  virtual int fd() const = 0;  // to poll; -1 while closed
  virtual const std::string& path() const = 0;
  // The USB adapter it is known by, "" for none.
  virtual std::string usb() const = 0;
  // A frame whole, or nothing (DeviceOutput::send), and what waits written
  // on.
  virtual DeviceOutput::Result send(const std::vector<uint8_t>& frame) = 0;
  virtual DeviceOutput::Result flush() = 0;
  virtual bool output_waiting() const = 0;
  virtual size_t output_size() const = 0;
  // What the box sent: the count; 0 when it hung up; -1 with errno when
  // it failed; -2 when nothing waits now.
  virtual long read(uint8_t* buffer, size_t size) = 0;
};

}  // namespace cp290d
