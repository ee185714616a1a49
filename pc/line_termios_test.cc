// Line settings to termios and back, without a device.
#include "pc/line_termios.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(LineTermios, NearestSpeedAndFraming) {
  struct Case {
    unsigned baud;
    speed_t speed;
  } cases[] = {{600, B600},   {619, B600},       {1000, B1200}, {110, B110},
               {9600, B9600}, {115200, B115200}, {1, B50}};
  for (const Case& c : cases)
    EXPECT_EQ(speed_constant(c.baud), c.speed) << c.baud;
  EXPECT_EQ(speed_value(B600), 600u);

  termios tio{};
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  make_raw(tio);
  LineSettings s;
  s.baud = 0;  // latch not programmed: the speed stays
  s.data_bits = 7;
  s.parity = 'E';
  s.stop_bits = 2;
  set_line_settings(tio, s);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR),
            static_cast<tcflag_t>(PARENB));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
  s.baud = 600;
  s.data_bits = 8;
  s.parity = 'N';
  s.stop_bits = 1;
  set_line_settings(tio, s);
  EXPECT_EQ(cfgetospeed(&tio), B600);
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB),
            static_cast<tcflag_t>(CS8));
}

}  // namespace
}  // namespace pc
