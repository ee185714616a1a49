// A tty line whose termios calls are given, so that tests can make a
// device refuse its settings or keep others. Only pc/ includes this.
#pragma once

#include <memory>
#include <string>

#include "pc/host_line.h"
#include "pc/serial_device.h"

namespace pc {

std::unique_ptr<HostLine> make_tty_line(std::string path,
                                        const TermiosCalls& calls);

}  // namespace pc
