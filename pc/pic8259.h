// 8259 interrupt controller model at 0x20/0x21, as the BIOS leaves it: fixed
// priority (IRQ 0 highest), edge-triggered requests, vectors 8 + IRQ.
#pragma once

#include <cstdint>

namespace pc {

class Pic8259 {
 public:
  static constexpr uint16_t kCommandPort = 0x20, kMaskPort = 0x21;
  static constexpr uint8_t kNonSpecificEoi = 0x20, kSpecificEoi = 0x60;
  static constexpr uint8_t kVectorBase = 0x08;

  // A device's request line. A rising edge latches the request in IRR; a
  // line that falls before the CPU takes the request withdraws it (the real
  // part would then deliver a spurious IRQ 7, which nothing here wants).
  void set_input(int irq, bool level);

  // The IRQ the CPU would take now: the highest-priority request that is
  // unmasked and not blocked by an in-service IRQ of the same or higher
  // priority; -1 when none.
  int next_request() const;
  // The CPU takes irq: IRR -> ISR.
  void acknowledge(int irq);

  uint8_t read(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }

 private:
  uint8_t imr_ = 0xB8;  // as the BIOS leaves it: IRQ 3, 4, 5, 7 masked
  uint8_t irr_ = 0, isr_ = 0, lines_ = 0;
  bool read_isr_ = false;
};

}  // namespace pc
