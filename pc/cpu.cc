// The CPU's side: port reads and writes dispatched to the models, the
// interrupt flag, taking interrupts through the vector table, and the
// real-mode memory the programs read.
#include <vector>

#include "pc/machine_impl.h"

namespace pc {
namespace {

// Handlers get far addresses in a segment of their own, one paragraph each,
// in the order they are first asked for; the same handler keeps its address.
constexpr uint32_t kHandlerSegment = 0xC000;
std::vector<InterruptHandler>& handler_table() {
  static std::vector<InterruptHandler> table;
  return table;
}

InterruptHandler handler_at(uint32_t far_pointer) {
  uint32_t segment = far_pointer >> 16, offset = far_pointer & 0xFFFF;
  if (offset != 0) return nullptr;
  auto& table = handler_table();
  if (segment < kHandlerSegment || segment - kHandlerSegment >= table.size())
    return nullptr;
  return table[segment - kHandlerSegment];
}

// Interrupt nesting deeper than this means a handler keeps re-enabling
// interrupts under a request it never clears; stop before the stack does.
constexpr int kMaxInterruptDepth = 16;

}  // namespace

uint32_t far_pointer_of(InterruptHandler handler) {
  auto& table = handler_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == handler) return (kHandlerSegment + i) << 16;
  table.push_back(handler);
  return (kHandlerSegment + static_cast<uint32_t>(table.size() - 1)) << 16;
}

void Machine::Impl::deliver_interrupts() {
  if (interrupt_depth >= kMaxInterruptDepth) return;
  while (interrupt_flag) {
    int irq = pic.next_request();
    if (irq < 0) return;
    pic.acknowledge(irq);
    InterruptHandler handler = handler_at(vectors[pic::kVectorBase + irq]);
    interrupt_flag = false;
    ++interrupt_depth;
    if (handler) {
      handler();
    } else {
      // The BIOS's own handler for an IRQ nobody hooked: acknowledge only.
      pic.write(pic::kOcw2, pic::kOcw2NonSpecificEoi);
    }
    --interrupt_depth;
    interrupt_flag = true;  // IRET restores the flags
    if (interrupt_depth >= kMaxInterruptDepth) return;
  }
}

uint8_t inb(uint16_t port) {
  Machine::Impl& m = current_impl();
  uint8_t value = 0xFF;  // an empty bus reads all ones
  if (int com = Machine::Impl::com_of_port(port)) {
    value = m.uarts[com - 1].read(port & 7);
  } else if (port == pic::kOcw2 || port == pic::kImr) {
    value = m.pic.read(port);
  } else if (port == PitSpeaker::kCounter2Port ||
             port == PitSpeaker::kSystemPort) {
    value = m.speaker.read(port);
  }
  m.deliver_interrupts();
  return value;
}

void outb(uint16_t port, uint8_t value) {
  Machine::Impl& m = current_impl();
  if (int com = Machine::Impl::com_of_port(port)) {
    m.uarts[com - 1].write(port & 7, value);
    m.check_line_settings(com - 1);
  } else if (port == pic::kOcw2 || port == pic::kImr) {
    m.pic.write(port, value);
  } else if ((port >= PitSpeaker::kCounter0Port &&
              port <= PitSpeaker::kControlPort) ||
             port == PitSpeaker::kSystemPort) {
    m.speaker.write(port, value, m.clock->monotonic_ms());
  }
  m.deliver_interrupts();
}

void cli() { current_impl().interrupt_flag = false; }

void sti() {
  Machine::Impl& m = current_impl();
  m.interrupt_flag = true;
  m.deliver_interrupts();
}

bool interrupts_enabled() { return current_impl().interrupt_flag; }

uint8_t Machine::Impl::peek(uint32_t linear) const {
  if (linear < 0x400) {
    uint32_t v = vectors[linear / 4];
    // Offset word, then segment word, each low byte first.
    uint16_t word = (linear % 4) < 2 ? v & 0xFFFF : v >> 16;
    return (linear % 2) ? word >> 8 : word & 0xFF;
  }
  if (linear >= 0x400 && linear < 0x408) {
    // COM1..COM4 base addresses: a port is there only while its device is open.
    int index = static_cast<int>(linear - 0x400) / 2;
    uint16_t base = 0;
    if (index == 0 && line_open[0]) base = kCom1Base;
    if (index == 1 && line_open[1]) base = kCom2Base;
    return (linear % 2) ? base >> 8 : base & 0xFF;
  }
  if (linear == 0xFFFFE) return model_byte;
  return 0;
}

uint8_t peek_byte(uint16_t segment, uint16_t offset) {
  uint32_t linear = ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
  return current_impl().peek(linear);
}

uint16_t peek_word(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(
      peek_byte(segment, offset) |
      (peek_byte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

DosVersion dos_version() { return current_impl().dos_version; }

uint32_t dos_get_vector(uint8_t vector) {
  return current_impl().vectors[vector];
}

void dos_set_vector(uint8_t vector, uint32_t far_pointer) {
  current_impl().vectors[vector] = far_pointer;
}

}  // namespace pc
