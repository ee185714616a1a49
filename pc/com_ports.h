// Where the PC wires its two serial ports: each UART's base address and
// IRQ line. The stand-in PC puts its UART models there; the serial driver
// looks for them there.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint16_t kCom1Base = 0x3F8, kCom2Base = 0x2F8;
constexpr int kCom1Irq = 4, kCom2Irq = 3;

}  // namespace pc
