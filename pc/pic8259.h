// 8259 interrupt controller model at 0x20/0x21, as the BIOS leaves it: fixed
// priority (IRQ 0 highest), edge-triggered requests, vectors 8 + IRQ.
#pragma once

#include <cstdint>

namespace pc {

// Ports, command words and bits by the datasheet's names, as the serial
// driver spells them.
namespace pic {
// The two ports. The first takes ICW1, OCW2 and OCW3 and reads IRR, or ISR
// when OCW3 asked for it; the second is OCW1, the interrupt mask register.
constexpr uint16_t kOcw2 = 0x20;
constexpr uint16_t kImr = 0x21;
constexpr uint8_t kVectorBase = 0x08;  // ICW2 as the BIOS leaves it
// ICW1 and OCW3 tell themselves from OCW2 by D4 and D3.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3 = 0x08;
// OCW2: R, SL and EOI in D7..D5, the level a specific command names in L2..L0.
constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kOcw2Level = 0x07;
// OCW3
constexpr uint8_t kOcw3Rr = 0x02;   // read register: RIS chooses which
constexpr uint8_t kOcw3Ris = 0x01;  // ISR rather than IRR
}  // namespace pic

class Pic8259 {
 public:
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
