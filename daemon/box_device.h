// The box's serial device, opened by the module the suite's programs open a
// port with (pc/serial_device.h): without becoming the controlling tty,
// locked (flock and TIOCEXCL), 600 baud 8N1 raw (read back), with what
// waited on it discarded. Once it has gone, it is opened again only when
// the path leads to the same device: a reused pty number or another
// adapter on /dev/ttyUSB0 is someone else's.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/box_line.h"
#include "daemon/device_output.h"

namespace cp290d {

// What the box's device is known by again. A USB adapter by its vendor,
// product and serial (as /dev/serial/by-id names it); a device without
// them only by a symbolic link made anew at its path (cp290sim --link, a
// by-id link).
struct DeviceIdentity {
  std::string usb;    // "usb 0403:6001 serial A50285BI", "" for none
  bool link = false;  // the path was a symbolic link, this one:
  ino_t link_inode = 0;
  timespec link_made{};
};

// The identity of the device open on fd, reached through path.
DeviceIdentity device_identity(const std::string& path, int fd);
// "usb 0403:6001 serial A50285BI" for the USB adapter behind a character
// device, "" when it is none.
std::string usb_identity(dev_t device);

// Whether the device now at path is the one known: "" when it is, with
// device set to its number; else why not ("holds another device (usb ...)").
// forever is set when nothing can tell it again at this path (no identity,
// and the path is no symbolic link to be made anew).
std::string recognise_device(const DeviceIdentity& known,
                             const std::string& path, dev_t& device,
                             bool& forever);

// The open descriptor, or -1 with reason set ("No such file or directory",
// "in use by pid 123 (korvand)", ...). busy is set when another program
// holds the device. only: the device number to open, 0 for any (checked
// on the open descriptor, before anything is set). warning: the settings
// the device did not keep, "" when it kept them.
int open_box_device(const std::string& path, dev_t only, std::string& reason,
                    bool& busy, std::string& warning);
void close_box_device(int fd);

// The box's device while cp290d has it: the one owner of its descriptor
// (closed with the object), of what waits to be written to it, and of the
// rule for opening it again (only the device it was).
class BoxDevice : public BoxLine {
 public:
  BoxDevice(std::string path, size_t output_limit)
      : path_(std::move(path)), output_(output_limit) {}
  ~BoxDevice() override { close(); }
  BoxDevice(const BoxDevice&) = delete;
  BoxDevice& operator=(const BoxDevice&) = delete;

  using Opening = DeviceOpening;
  // Opens it, once it has been open only the same device again.
  Opening open() override;
  // Closes it; what waited to be written goes.
  void close() override;
  bool is_open() const override { return fd_ >= 0; }
  int fd() const override { return fd_; }
  const std::string& path() const override { return path_; }
  std::string usb() const override { return identity_.usb; }
  const DeviceIdentity& identity() const { return identity_; }

  // A frame whole (DeviceOutput::send), and what waits written on.
  DeviceOutput::Result send(const std::vector<uint8_t>& frame) override;
  DeviceOutput::Result flush() override;
  bool output_waiting() const override { return output_.waiting(); }
  size_t output_size() const override { return output_.size(); }
  // What the box sent: the count; 0 when it hung up; -1 with errno when
  // it failed; -2 when nothing waits now.
  long read(uint8_t* buffer, size_t size) override;

 private:
  std::string path_;
  int fd_ = -1;
  DeviceIdentity identity_;  // of the device last open
  bool identified_ = false;
  DeviceOutput output_;
  std::string last_failure_;
};

}  // namespace cp290d
