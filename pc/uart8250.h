// 8250 UART model: the registers a PC program sees at base + 0..7, with the
// 8250's interrupt cause priority and no FIFO. The line side is a HostLine;
// the PC wiring (base address, IRQ number) lives in the machine.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"

namespace pc {

namespace uart {
// The divisor latch divides this rate (the 1.8432 MHz crystal / 16).
constexpr unsigned kDivisorBaseBaud = 115200;
// Register offsets.
constexpr int kData = 0, kInterruptEnable = 1, kInterruptId = 2,
              kLineControl = 3, kModemControl = 4, kLineStatus = 5,
              kModemStatus = 6, kScratch = 7;
// IER
constexpr uint8_t kIerReceivedData = 0x01, kIerTransmitEmpty = 0x02,
                  kIerLineStatus = 0x04, kIerModemStatus = 0x08;
// IIR: the cause codes in priority order, 1 for none.
constexpr uint8_t kIirNone = 0x01, kIirModemStatus = 0x00,
                  kIirTransmitEmpty = 0x02, kIirReceivedData = 0x04,
                  kIirLineStatus = 0x06;
// LCR
constexpr uint8_t kLcrWordLength = 0x03, kLcrStopBits = 0x04,
                  kLcrParityEnable = 0x08, kLcrEvenParity = 0x10,
                  kLcrStickParity = 0x20, kLcrBreak = 0x40, kLcrDlab = 0x80;
// MCR
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;
// LSR
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02,
                  kLsrParityError = 0x04, kLsrFramingError = 0x08,
                  kLsrBreak = 0x10, kLsrThrEmpty = 0x20,
                  kLsrTransmitterEmpty = 0x40;
constexpr uint8_t kLsrErrors =
    kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;
// MSR: a change bit under each line bit (kMsrCts ... kMsrDcd); for RI only
// its trailing edge.
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02,
                  kMsrTrailingEdgeRi = 0x04, kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltas =
    kMsrDeltaCts | kMsrDeltaDsr | kMsrTrailingEdgeRi | kMsrDeltaDcd;
constexpr uint8_t kMsrLines = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;
}  // namespace uart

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
  uint8_t rbr_ = 0, ier_ = 0, iir_ = uart::kIirNone, lcr_ = 0, mcr_ = 0;
  uint8_t lsr_ = uart::kLsrThrEmpty | uart::kLsrTransmitterEmpty;
  uint8_t msr_delta_ = 0, last_msr_ = 0, scratch_ = 0;
  uint16_t divisor_ = 0;
  bool thr_interrupt_pending_ = false;
  bool irq_ = false;
  bool settings_applied_ = false;
  LineSettings applied_;
};

}  // namespace pc
