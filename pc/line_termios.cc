#include "pc/line_termios.h"

#include <cstdlib>

namespace pc {
namespace {

// What raw mode clears and sets, and the framing bits.
constexpr tcflag_t kRawInputOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                  IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kRawOutputOff = OPOST;
constexpr tcflag_t kRawLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kRawControlOff = CRTSCTS | HUPCL;
constexpr tcflag_t kRawControlOn = CLOCAL | CREAD;
constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct Speed {
  unsigned baud;
  speed_t constant;
};

// clang-format off
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},
    {134, B134},       {150, B150},       {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};
// clang-format on

}  // namespace

speed_t speed_constant(unsigned baud) {
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    long d = std::labs(static_cast<long>(s.baud) - static_cast<long>(baud));
    long b = std::labs(static_cast<long>(best->baud) - static_cast<long>(baud));
    if (d < b) best = &s;
  }
  return best->constant;
}

unsigned speed_value(speed_t speed) {
  for (const Speed& s : kSpeeds)
    if (s.constant == speed) return s.baud;
  return 0;
}

void make_raw(termios& tio) {
  tio.c_iflag &= ~kRawInputOff;
  tio.c_oflag &= ~kRawOutputOff;
  tio.c_lflag &= ~kRawLocalOff;
  tio.c_cflag &= ~kRawControlOff;
  tio.c_cflag |= kRawControlOn;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

void set_line_settings(termios& tio, const LineSettings& settings) {
  if (settings.baud != 0) {
    speed_t speed = speed_constant(settings.baud);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  tio.c_cflag &= ~kFraming;
  switch (settings.data_bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'E': tio.c_cflag |= PARENB; break;
    case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
}

bool same_termios(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag ||
      a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag ||
      cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
    return false;
  return a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool settings_took(const termios& wanted, const termios& actual) {
  constexpr tcflag_t kControl = kFraming | kRawControlOff | kRawControlOn;
  auto same = [](tcflag_t a, tcflag_t b, tcflag_t mask) {
    return (a & mask) == (b & mask);
  };
  return same(wanted.c_iflag, actual.c_iflag, kRawInputOff) &&
         same(wanted.c_oflag, actual.c_oflag, kRawOutputOff) &&
         same(wanted.c_lflag, actual.c_lflag, kRawLocalOff) &&
         same(wanted.c_cflag, actual.c_cflag, kControl) &&
         cfgetispeed(&wanted) == cfgetispeed(&actual) &&
         cfgetospeed(&wanted) == cfgetospeed(&actual) &&
         wanted.c_cc[VMIN] == actual.c_cc[VMIN] &&
         wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}

std::string describe(const LineSettings& settings) {
  std::string text;
  if (settings.baud != 0)
    text =
        std::to_string(speed_value(speed_constant(settings.baud))) + " baud ";
  text += std::to_string(settings.data_bits);
  text += settings.parity;
  text += std::to_string(settings.stop_bits) + " raw";
  return text;
}

}  // namespace pc
