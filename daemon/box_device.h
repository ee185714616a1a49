// The box's serial device, held as the suite's programs hold a port: opened
// without becoming the controlling tty, locked (flock and TIOCEXCL), 600
// baud 8N1 raw, with what waited on it discarded.
#pragma once

#include <string>

namespace cp290d {

// The open descriptor, or -1 with reason set ("No such file or directory",
// "in use by pid 123 (korvand)", ...). busy is set when another program
// holds the device.
int open_box_device(const std::string& path, std::string& reason, bool& busy);
void close_box_device(int fd);

}  // namespace cp290d
