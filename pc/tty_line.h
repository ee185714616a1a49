// The termios calls of a tty line, replaceable so that tests can make a
// device refuse its settings or keep others. Only pc/ includes this.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "pc/host_line.h"

namespace pc {

struct TermiosCalls {
  int (*get)(int fd, termios* tio) = ::tcgetattr;
  int (*set)(int fd, int actions, const termios* tio) = ::tcsetattr;
};

std::unique_ptr<HostLine> make_tty_line(std::string path,
                                        const TermiosCalls& calls);

}  // namespace pc
