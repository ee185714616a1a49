#include "pc/pic8259.h"

namespace pc {

void Pic8259::set_input(int irq, bool level) {
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  bool was = lines_ & bit;
  if (level) {
    lines_ |= bit;
    if (!was) irr_ |= bit;
  } else {
    lines_ &= static_cast<uint8_t>(~bit);
    irr_ &= static_cast<uint8_t>(~bit);
  }
}

int Pic8259::next_request() const {
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) return -1;  // blocks itself and everything below
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return -1;
}

void Pic8259::acknowledge(int irq) {
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
}

uint8_t Pic8259::read(uint16_t port) const {
  if (port == pic::kImr) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(uint16_t port, uint8_t value) {
  if (port == pic::kImr) {
    imr_ = value;
    return;
  }
  if (value & pic::kIcw1) return;  // the BIOS set-up is kept as it is
  if (value & pic::kOcw3) {        // choose what port 0x20 reads
    if (value & pic::kOcw3Rr) read_isr_ = value & pic::kOcw3Ris;
    return;
  }
  switch (value & ~pic::kOcw2Level) {
    case pic::kOcw2NonSpecificEoi:
      for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (isr_ & bit) {
          isr_ &= static_cast<uint8_t>(~bit);
          break;
        }
      }
      break;
    case pic::kOcw2SpecificEoi:
      isr_ &= static_cast<uint8_t>(~(1u << (value & pic::kOcw2Level)));
      break;
    default: break;  // rotation commands are not used on a PC
  }
}

}  // namespace pc
