// 8250 UART model: the registers a PC program sees at base + 0..7, with the
// 8250's interrupt cause priority and no FIFO. The line side is a HostLine;
// the PC wiring (base address, IRQ number) lives in the machine. Registers
// and bits carry the datasheet's names, as the serial driver's do.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/host_line.h"

namespace pc {

namespace uart {
// The divisor latch divides this rate (the 1.8432 MHz crystal / 16).
constexpr unsigned kDivisorBaseBaud = 115200;
// Register offsets. With LCR DLAB set, offsets 0 and 1 reach the divisor
// latch's low (DLL) and high (DLM) byte instead.
constexpr int kRbr = 0;  // receiver buffer; THR when written
constexpr int kIer = 1;
constexpr int kIir = 2;
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;
constexpr int kMsr = 6;
constexpr int kScr = 7;  // scratch
// IER
constexpr uint8_t kIerErbfi = 0x01;  // received data available
constexpr uint8_t kIerEtbei = 0x02;  // transmitter holding register empty
constexpr uint8_t kIerElsi = 0x04;   // receiver line status
constexpr uint8_t kIerEdssi = 0x08;  // modem status
// IIR: the cause codes in priority order, 1 for none.
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
// LCR
constexpr uint8_t kLcrWls = 0x03;  // word length select, WLS1..WLS0: 5 + n bits
constexpr uint8_t kLcrStb = 0x04;  // two stop bits
constexpr uint8_t kLcrPen = 0x08;  // parity enable
constexpr uint8_t kLcrEps = 0x10;  // even parity select
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrSetBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;  // divisor latch access
// MCR
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;  // on the PC, gates the IRQ line
// LSR
constexpr uint8_t kLsrDr = 0x01;    // data ready
constexpr uint8_t kLsrOe = 0x02;    // overrun error
constexpr uint8_t kLsrPe = 0x04;    // parity error
constexpr uint8_t kLsrFe = 0x08;    // framing error
constexpr uint8_t kLsrBi = 0x10;    // break interrupt
constexpr uint8_t kLsrThre = 0x20;  // transmitter holding register empty
constexpr uint8_t kLsrTemt = 0x40;  // transmitter empty
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;
// MSR: a change bit under each line bit (kMsrCts ... kMsrDcd); for RI only
// its trailing edge.
constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdsr = 0x02;
constexpr uint8_t kMsrTeri = 0x04;
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrDeltas = kMsrDcts | kMsrDdsr | kMsrTeri | kMsrDdcd;
constexpr uint8_t kMsrLines = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;
}  // namespace uart

// A UART's registers as they stand, read without side effects (tests).
struct UartRegisters {
  uint16_t divisor;
  uint8_t ier, iir, lcr, mcr, lsr;
};

// The line settings that an LCR value and a divisor stand for.
LineSettings line_settings_from(uint16_t divisor, uint8_t lcr);

class Uart8250 {
 public:
  Uart8250();

  // The far side; null while the port's host line is closed (writes to THR
  // are then lost and the modem lines read as absent).
  void attach(HostLine* line);
  // Called with the IRQ output (already gated by OUT2) whenever it changes.
  void set_irq_callback(std::function<void(bool)> callback);

  uint8_t read(int offset);
  void write(int offset, uint8_t value);

  // Line side: a byte can be taken only while RBR is empty, so the model
  // itself never overruns.
  bool can_receive() const;
  void receive(uint8_t byte);
  // Tests: line errors or modem status changes as the hardware reports them.
  void line_error(uint8_t lsr_bits);
  void modem_change(uint8_t delta_bits);

  UartRegisters registers() const;

 private:
  // Rebuilds IIR in priority order and sets the IRQ output; every state
  // change ends here.
  void update();
  void apply_line_settings();

  HostLine* line_ = nullptr;
  std::function<void(bool)> irq_callback_;
  uint8_t rbr_ = 0, ier_ = 0, iir_ = uart::kIirNoInterrupt, lcr_ = 0, mcr_ = 0;
  uint8_t lsr_ = uart::kLsrThre | uart::kLsrTemt;
  uint8_t msr_delta_ = 0, last_msr_ = 0, scratch_ = 0;
  uint16_t divisor_ = 0;
  bool thr_interrupt_pending_ = false;
  bool irq_ = false;
  bool line_settings_applied_ = false;
  LineSettings applied_;
};

}  // namespace pc
