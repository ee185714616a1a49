// The registers the serial driver programs, by their datasheet names: the
// 8250 UART's (at the bases of pc/com_ports.h) and the 8259 interrupt
// controller's. Only the bits the driver uses are named. The models in pc/
// keep their own, spelled the same, so that a test of the driver on the
// models compares two readings of the datasheets.
#pragma once

#include <cstdint>

namespace x10 {

namespace uart {

// Offsets from the port's base address. With LCR DLAB set, offsets 0 and 1
// reach the divisor latch's low (DLL) and high (DLM) byte instead.
constexpr uint16_t kRbr = 0;  // receiver buffer; THR when written
constexpr uint16_t kIer = 1;  // interrupt enable
constexpr uint16_t kIir = 2;  // interrupt identification
constexpr uint16_t kLcr = 3;  // line control
constexpr uint16_t kMcr = 4;  // modem control
constexpr uint16_t kLsr = 5;  // line status
constexpr uint16_t kMsr = 6;  // modem status

// IER
constexpr uint8_t kIerErbfi = 0x01;  // received data available
constexpr uint8_t kIerEtbei = 0x02;  // transmitter holding register empty
constexpr uint8_t kIerElsi = 0x04;   // receiver line status

// IIR: the cause pending with the highest priority.
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirThre = 0x02;  // transmitter holding register empty
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;

// LCR
constexpr uint8_t kLcrWls7 = 0x02;  // WLS1..WLS0
constexpr uint8_t kLcrWls8 = 0x03;
constexpr uint8_t kLcrStb = 0x04;          // two stop bits
constexpr uint8_t kLcrPen = 0x08;          // parity enable
constexpr uint8_t kLcrEps = 0x10;          // even parity select
constexpr uint8_t kLcrStickParity = 0x20;  // with EPS clear: mark
constexpr uint8_t kLcrSetBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;  // divisor latch access

// MCR
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;  // on the PC, gates the IRQ line

// LSR
constexpr uint8_t kLsrOe = 0x02;  // overrun error
constexpr uint8_t kLsrPe = 0x04;  // parity error
constexpr uint8_t kLsrFe = 0x08;  // framing error
constexpr uint8_t kLsrBi = 0x10;  // break interrupt
constexpr uint8_t kLsrThre = 0x20;

// MSR
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;

// Divisor = input clock / 16 / baud; 50 times this base is the quotient
// (1.8432 MHz on the PC, 1.7896 MHz on a PCjr).
constexpr uint16_t kDivisorBase = 2304;
constexpr uint16_t kDivisorBasePcjr = 2237;

}  // namespace uart

namespace pic {

// The two ports: OCW2's, and OCW1's, the interrupt mask register.
constexpr uint16_t kOcw2 = 0x20;
constexpr uint16_t kImr = 0x21;
constexpr uint8_t kVectorBase = 0x08;  // ICW2 as the BIOS leaves it
// OCW2: the specific end-of-interrupt command, its level in L2..L0.
constexpr uint8_t kOcw2SpecificEoi = 0x60;

// An IRQ's interrupt vector, its bit in the IMR and its specific
// end-of-interrupt command.
constexpr uint8_t vector_of(int irq) {
  return static_cast<uint8_t>(kVectorBase + irq);
}
constexpr uint8_t mask_bit(int irq) { return static_cast<uint8_t>(1 << irq); }
constexpr uint8_t specific_eoi(int irq) {
  return static_cast<uint8_t>(kOcw2SpecificEoi | irq);
}

}  // namespace pic

}  // namespace x10
