// The serial driver. Every step follows the PC's own driver: the UART is
// reached only through port reads and writes, the interrupt through the
// vector table and the 8259. The foreground and the handler share the
// blocks; a count is only ever changed by one statement with no port access
// in it, which no interrupt can split.
#include "link/serial.h"

#include "pc/pc.h"

namespace x10 {
namespace {

constexpr uint16_t kPicCommand = 0x20, kPicMask = 0x21;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr uint8_t kIerReceive = 0x05;   // received data, receiver line status
constexpr uint8_t kIerTransmit = 0x07;  // plus transmit register empty
constexpr uint8_t kMcrRunning = 0x0B;   // DTR, RTS, OUT2
constexpr uint8_t kMcrOut2 = 0x08;
constexpr int kHandshakePolls = 1000;
constexpr long kBreakRounds = 49152;

constexpr ComPort initial_block(uint8_t number, uint8_t vector, uint8_t mask,
                                uint8_t eoi) {
  ComPort p{};
  p.port_number = number;
  p.interrupt_vector = vector;
  p.mask_bit = mask;
  p.unmask_value = static_cast<uint8_t>(~mask);
  p.eoi_command = eoi;
  return p;
}

constexpr ComPort kCom1Start = initial_block(1, 0x0C, 0x10, 0x64);
constexpr ComPort kCom2Start = initial_block(2, 0x0B, 0x08, 0x63);

ComPort* current = nullptr;
uint16_t divisor_base = 2304;

// Restores the caller's interrupt flag on the way out.
class InterruptsOff {
 public:
  InterruptsOff() : was_enabled_(pc::interrupts_enabled()) { pc::cli(); }
  ~InterruptsOff() {
    if (was_enabled_) pc::sti();
  }

 private:
  bool was_enabled_;
};

void port_interrupt(ComPort& p);
void com1_entry() { port_interrupt(com1_port); }
void com2_entry() { port_interrupt(com2_port); }

void set_handler_entries() {
  com1_port.handler_entry = com1_entry;
  com2_port.handler_entry = com2_entry;
}

int com_number(const ComPort& p) { return (p.port_number & 1) ? 1 : 2; }

// Room left in a block's receive queue, which the stand-in PC asks before it
// hands the UART another byte.
int receive_room(const ComPort& p) {
  return p.installed ? kReceiveQueueSize - p.receive_count : 0;
}
int com1_room() { return receive_room(com1_port); }
int com2_room() { return receive_room(com2_port); }

void enable_transmit_interrupt(ComPort& p) {
  if (!(pc::inb(p.interrupt_enable) & 0x02))
    pc::outb(p.interrupt_enable, kIerTransmit);
}

// Puts a byte at the head of the transmit queue; interrupts are disabled.
void put_at_head(ComPort& p, uint8_t byte) {
  if (p.transmit_count >= kTransmitQueueSize) {
    ++p.counters.overflow;
    p.transmit_queue[p.transmit_head] = byte;
  } else {
    p.transmit_head = p.transmit_head == 0 ? kTransmitQueueSize - 1
                                           : p.transmit_head - 1;
    p.transmit_queue[p.transmit_head] = byte;
    ++p.transmit_count;
  }
  enable_transmit_interrupt(p);
}

void handshake(ComPort& p) {
  if (p.handshake == 'M') {
    pc::outb(p.modem_control, kMcrRunning);
    int polls = 0;
    while (polls < kHandshakePolls && !(pc::inb(p.modem_status) & 0x20)) ++polls;
    if (polls == kHandshakePolls) {
      ++p.counters.dsr_timeout;
    } else {
      polls = 0;
      while (polls < kHandshakePolls && !(pc::inb(p.modem_status) & 0x10))
        ++polls;
      if (polls == kHandshakePolls) ++p.counters.cts_timeout;
    }
  }
  if (!(pc::inb(p.line_status) & 0x20)) ++p.counters.transmitter_busy;
}

void receive_interrupt(ComPort& p) {
  uint8_t byte = pc::inb(p.data_register);
  if (p.flow == 'E') {
    if ((byte & 0x7F) == kXoff) {
      p.xoff_received = 1;
    } else if ((byte & 0x7F) == kXon && p.xoff_received) {
      p.xoff_received = 0;
      // Our choice: sending resumes at once rather than with the next byte
      // the foreground queues.
      if (p.transmit_count > 0) enable_transmit_interrupt(p);
    }
  }
  if (p.receive_count >= kReceiveQueueSize) {
    ++p.counters.overflow;
    return;
  }
  p.receive_queue[p.receive_tail] = byte;
  ++p.receive_count;
  p.receive_tail = (p.receive_tail + 1) % kReceiveQueueSize;
  if (p.flow == 'E' && p.xoff_sent != 1 && p.receive_count > 128) {
    put_at_head(p, kXoff);
    p.xoff_sent = 1;
  }
}

void transmit_interrupt(ComPort& p) {
  if (p.xoff_received == 1) {
    if (p.xoff_sent == 1) {
      p.xoff_received = 0;
      p.xoff_sent = 0;
      put_at_head(p, kXon);
    } else {
      pc::outb(p.interrupt_enable, kIerReceive);
      return;
    }
  }
  if (p.transmit_count <= 0) {
    pc::outb(p.interrupt_enable, kIerReceive);
    return;
  }
  handshake(p);
  pc::outb(p.data_register, p.transmit_queue[p.transmit_head]);
  p.transmit_head = (p.transmit_head + 1) % kTransmitQueueSize;
  --p.transmit_count;
}

void line_status_interrupt(ComPort& p) {
  uint8_t status = pc::inb(p.line_status);
  if (status & 0x02) ++p.counters.overrun;
  if (status & 0x04) ++p.counters.parity_error;
  if (status & 0x08) ++p.counters.framing;
  if (status & 0x10) ++p.counters.break_count;
}

// Acknowledges the controller first, then serves every pending cause.
void port_interrupt(ComPort& p) {
  pc::outb(kPicCommand, p.eoi_command);
  for (;;) {
    switch (pc::inb(p.interrupt_id)) {
      case 4: receive_interrupt(p); break;
      case 2: transmit_interrupt(p); break;
      case 6: line_status_interrupt(p); break;
      case 0: pc::inb(p.modem_status); break;
      default: return;
    }
  }
}

}  // namespace

ComPort com1_port = kCom1Start;
ComPort com2_port = kCom2Start;

void select_port(int port_number) {
  current = (port_number & 1) ? &com1_port : &com2_port;
}

void save_vector() {
  if (!current) return;
  set_handler_entries();
  ComPort& p = *current;
  if (pc::dos_version().major >= 2) {
    p.saved_vector = pc::dos_get_vector(p.interrupt_vector);
  } else {
    // Before DOS 2 there is no get-vector call: read the table itself.
    uint16_t at = static_cast<uint16_t>(p.interrupt_vector * 4);
    uint16_t offset = pc::peek_word(0, at);
    uint16_t segment = pc::peek_word(0, static_cast<uint16_t>(at + 2));
    p.saved_vector = static_cast<uint32_t>(segment) << 16 | offset;
  }
}

int install_port() {
  if (!current) return 0;
  ComPort& p = *current;
  if (p.installed == 1) {
    p.installed = 1;
    return 1;
  }
  p.counters = PortCounters{};
  divisor_base = pc::peek_byte(0xF000, 0xFFFE) == 0xFD ? 2237 : 2304;
  // The port's device is switched on first; only then does the BIOS table
  // list the port.
  pc::host_line_open(com_number(p));
  uint16_t base = (p.port_number & 1) ? 0x3F8 : 0x2F8;
  if (pc::peek_word(0x40, 0) != base && pc::peek_word(0x40, 2) != base) {
    p.installed = 0;
    return 0;
  }
  p.data_register = base;
  p.interrupt_enable = base + 1;
  p.interrupt_id = base + 2;
  p.line_control = base + 3;
  p.modem_control = base + 4;
  p.line_status = base + 5;
  p.modem_status = base + 6;
  set_handler_entries();
  pc::dos_set_vector(p.interrupt_vector, pc::far_pointer_of(p.handler_entry));
  p.installed = 1;
  pc::set_receive_room(com_number(p), &p == &com1_port ? com1_room : com2_room);
  return 1;
}

void configure_port(unsigned baud, char handshake_letter, char parity,
                    int stop_bits, char flow) {
  if (!current) return;
  ComPort& p = *current;
  pc::cli();
  p.baud = static_cast<uint16_t>(baud);
  p.handshake = handshake_letter;
  p.parity = parity;
  p.stop_bits = static_cast<uint8_t>(stop_bits);
  p.flow = flow;
  p.xoff_sent = 0;
  p.xoff_received = 0;
  p.transmit_head = p.transmit_tail = 0;
  p.receive_head = p.receive_tail = 0;
  p.transmit_count = 0;
  p.receive_count = 0;
  if (p.installed) {
    pc::outb(p.modem_control, 0);
    pc::inb(p.line_status);
    pc::inb(p.data_register);
    pc::inb(p.modem_status);
    // A 32-by-16-bit division. Speeds of 0 and 1 would fault on the PC
    // (divide by zero, quotient over 16 bits): 0 leaves the latch at 0 and
    // the quotient is held at 0xFFFF.
    uint32_t divisor = 0;
    if (p.baud != 0) {
      divisor = (50UL * divisor_base) / p.baud;
      if (divisor > 0xFFFF) divisor = 0xFFFF;
    }
    pc::outb(p.line_control, 0x80);
    pc::outb(p.data_register, static_cast<uint8_t>(divisor & 0xFF));
    pc::outb(p.interrupt_enable, static_cast<uint8_t>(divisor >> 8));
    uint8_t lcr = parity == 'O' ? 0x0A
                  : parity == 'E' ? 0x1A
                  : parity == 'M' ? 0x2A
                                  : 0x03;
    if (p.stop_bits & 0x02) lcr |= 0x04;
    pc::outb(p.line_control, lcr);
    pc::outb(kPicMask, pc::inb(kPicMask) & p.unmask_value);
    pc::outb(p.interrupt_enable, kIerReceive);
    pc::outb(p.modem_control, kMcrRunning);
  }
  pc::sti();
}

int next_received_byte() {
  if (!current) return -1;
  const ComPort& p = *current;
  if (!p.installed || p.receive_count == 0) return -1;
  uint8_t byte = p.receive_queue[p.receive_head];
  return p.parity != 'N' ? byte & 0x7F : byte;
}

int get_byte() {
  int byte = next_received_byte();
  if (byte < 0) return -1;
  ComPort& p = *current;
  p.receive_head = (p.receive_head + 1) % kReceiveQueueSize;
  --p.receive_count;
  if (p.flow == 'E' && p.xoff_sent == 1 && p.receive_count < 12) {
    p.xoff_sent = 0;
    InterruptsOff off;
    put_at_head(p, kXon);
  }
  return byte;
}

void put_byte(int byte) {
  if (!current) return;
  ComPort& p = *current;
  if (!p.installed) return;
  if (p.transmit_count >= kTransmitQueueSize) {
    ++p.counters.overflow;
    return;
  }
  p.transmit_queue[p.transmit_tail] = static_cast<uint8_t>(byte);
  p.transmit_tail = (p.transmit_tail + 1) % kTransmitQueueSize;
  ++p.transmit_count;
  enable_transmit_interrupt(p);
}

void disable_port() {
  if (!current || !current->installed) return;
  ComPort& p = *current;
  pc::outb(p.interrupt_enable, 0);
  pc::outb(kPicMask, pc::inb(kPicMask) | p.mask_bit);
}

void uninstall_port() {
  if (!current) return;
  ComPort& p = *current;
  p.installed = 0;
  pc::dos_set_vector(p.interrupt_vector, p.saved_vector);
  pc::set_receive_room(com_number(p), nullptr);
  pc::host_line_close(com_number(p));
}

int rx_count() {
  return current && current->installed ? current->receive_count : 0;
}

int tx_free() {
  return current && current->installed
             ? kTransmitQueueSize - current->transmit_count
             : 0;
}

void put_priority(int byte) {
  if (!current || !current->installed) return;
  InterruptsOff off;
  put_at_head(*current, static_cast<uint8_t>(byte));
}

void inject_received_byte(int byte) {
  if (!current || !current->installed) return;
  ComPort& p = *current;
  InterruptsOff off;
  if (p.receive_count >= kReceiveQueueSize) {
    ++p.counters.overflow;
    return;
  }
  p.receive_queue[p.receive_tail] = static_cast<uint8_t>(byte);
  p.receive_tail = (p.receive_tail + 1) % kReceiveQueueSize;
  ++p.receive_count;
}

void raise_dtr_rts() {
  if (current && current->installed) pc::outb(current->modem_control, kMcrRunning);
}

void drop_dtr_rts() {
  if (current && current->installed) pc::outb(current->modem_control, kMcrOut2);
}

void send_break() {
  if (!current || !current->installed) return;
  ComPort& p = *current;
  uint8_t lcr = pc::inb(p.line_control);
  pc::outb(p.line_control, lcr | 0x40);
  // The wait is the loop itself, as on the PC; the store keeps it in.
  [[maybe_unused]] static volatile long sink;
  for (long round = 0; round < kBreakRounds; ++round) sink = round;
  pc::outb(p.line_control, lcr & static_cast<uint8_t>(~0x40));
}

PortCounters* port_counters() { return current ? &current->counters : nullptr; }

void reset_serial_driver() {
  com1_port = kCom1Start;
  com2_port = kCom2Start;
  current = nullptr;
  divisor_base = 2304;
}

}  // namespace x10
