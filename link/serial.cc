// The serial driver. Every step follows the PC's own driver: the UART is
// reached only through port reads and writes, the interrupt through the
// vector table and the 8259. The foreground and the handler share the
// blocks; a count is only ever changed by one statement with no port access
// in it, which no interrupt can split.
#include "link/serial.h"

#include "link/uart_registers.h"
#include "pc/com_ports.h"
#include "pc/pc.h"

namespace x10 {
namespace {

using namespace uart;

constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr uint8_t kAsciiBits = 0x7F;  // what XON/XOFF and 7-bit data look at
constexpr int kXoffAbove = 128;  // waiting bytes that make the driver send XOFF
constexpr int kXonBelow = 12;    // and those under which it sends XON again
constexpr uint8_t kStopBitsTwo = 0x02;  // the bit of the stop-bits setting
constexpr uint8_t kIerReceive = kIerErbfi | kIerElsi;
constexpr uint8_t kIerTransmit = kIerReceive | kIerEtbei;
constexpr uint8_t kMcrRunning = kMcrDtr | kMcrRts | kMcrOut2;
constexpr int kHandshakePolls = 1000;
constexpr long kBreakRounds = 49152;

// The BIOS data area's table of serial port bases (COM1's word, then
// COM2's) and the model byte.
constexpr uint16_t kBiosDataSegment = 0x40;
constexpr uint16_t kBiosCom1Word = 0, kBiosCom2Word = 2;
constexpr uint16_t kModelByteSegment = 0xF000, kModelByteOffset = 0xFFFE;
constexpr uint8_t kModelPcjr = 0xFD;

constexpr int kDosWithGetVector = 2;  // first DOS version with int 21h/35h
constexpr uint16_t kVectorBytes = 4;  // offset word, then segment word

constexpr ComPort initial_block(uint8_t number, int irq) {
  ComPort p{};
  p.port_number = number;
  p.interrupt_vector = pic::vector_of(irq);
  p.mask_bit = pic::mask_bit(irq);
  p.unmask_value = static_cast<uint8_t>(~p.mask_bit);
  p.eoi_command = pic::specific_eoi(irq);
  return p;
}

constexpr ComPort kCom1Start = initial_block(1, pc::kCom1Irq);
constexpr ComPort kCom2Start = initial_block(2, pc::kCom2Irq);

ComPort* current = nullptr;
uint16_t divisor_base = kDivisorBase;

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

// 7 data bits with odd, even or mark parity; any other letter 8 data bits
// and no parity.
uint8_t line_control_for(char parity) {
  switch (parity) {
    case 'O': return kLcrWls7 | kLcrPen;
    case 'E': return kLcrWls7 | kLcrPen | kLcrEps;
    case 'M': return kLcrWls7 | kLcrPen | kLcrStickParity;
    default: return kLcrWls8;
  }
}

void enable_transmit_interrupt(ComPort& p) {
  if (!(pc::inb(p.interrupt_enable) & kIerEtbei))
    pc::outb(p.interrupt_enable, kIerTransmit);
}

// Puts a byte at the head of the transmit queue; interrupts are disabled.
void put_at_head(ComPort& p, uint8_t byte) {
  if (p.transmit_count >= kTransmitQueueSize) {
    ++p.counters.overflow;
    p.transmit_queue[p.transmit_head] = byte;
  } else {
    p.transmit_head =
        p.transmit_head == 0 ? kTransmitQueueSize - 1 : p.transmit_head - 1;
    p.transmit_queue[p.transmit_head] = byte;
    ++p.transmit_count;
  }
  enable_transmit_interrupt(p);
}

// Appends a byte at a queue's tail, the count changed last and in one
// statement. A full queue loses the byte and counts an overflow: false.
template <int kSize>
bool append(uint8_t (&queue)[kSize], uint16_t& tail, int16_t& count,
            uint16_t& overflow, uint8_t byte) {
  if (count >= kSize) {
    ++overflow;
    return false;
  }
  queue[tail] = byte;
  tail = (tail + 1) % kSize;
  ++count;
  return true;
}

bool append_received(ComPort& p, uint8_t byte) {
  return append(p.receive_queue, p.receive_tail, p.receive_count,
                p.counters.overflow, byte);
}

void handshake(ComPort& p) {
  if (p.handshake == 'M') {
    pc::outb(p.modem_control, kMcrRunning);
    int polls = 0;
    while (polls < kHandshakePolls && !(pc::inb(p.modem_status) & kMsrDsr))
      ++polls;
    if (polls == kHandshakePolls) {
      ++p.counters.dsr_timeout;
    } else {
      polls = 0;
      while (polls < kHandshakePolls && !(pc::inb(p.modem_status) & kMsrCts))
        ++polls;
      if (polls == kHandshakePolls) ++p.counters.cts_timeout;
    }
  }
  if (!(pc::inb(p.line_status) & kLsrThre)) ++p.counters.transmitter_busy;
}

void receive_interrupt(ComPort& p) {
  uint8_t byte = pc::inb(p.data_register);
  if (p.flow == 'E') {
    if ((byte & kAsciiBits) == kXoff) {
      p.xoff_received = 1;
    } else if ((byte & kAsciiBits) == kXon && p.xoff_received) {
      p.xoff_received = 0;
      // Our choice: sending resumes at once rather than with the next byte
      // the foreground queues.
      if (p.transmit_count > 0) enable_transmit_interrupt(p);
    }
  }
  if (!append_received(p, byte)) return;
  if (p.receive_count == 1) p.receive_began_ms = pc::monotonic_ms();
  if (p.flow == 'E' && p.xoff_sent != 1 && p.receive_count > kXoffAbove) {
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
  if (status & kLsrOe) ++p.counters.overrun;
  if (status & kLsrPe) ++p.counters.parity_error;
  if (status & kLsrFe) ++p.counters.framing;
  if (status & kLsrBi) ++p.counters.break_count;
}

// Acknowledges the controller first, then serves every pending cause.
void port_interrupt(ComPort& p) {
  pc::outb(pic::kOcw2, p.eoi_command);
  for (;;) {
    switch (pc::inb(p.interrupt_id)) {
      case kIirReceivedData: receive_interrupt(p); break;
      case kIirThre: transmit_interrupt(p); break;
      case kIirLineStatus: line_status_interrupt(p); break;
      case kIirModemStatus: pc::inb(p.modem_status); break;
      case kIirNoInterrupt:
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
  if (pc::dos_version().major >= kDosWithGetVector) {
    p.saved_vector = pc::dos_get_vector(p.interrupt_vector);
  } else {
    // Before DOS 2 there is no get-vector call: read the table itself.
    uint16_t at = static_cast<uint16_t>(p.interrupt_vector * kVectorBytes);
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
  divisor_base =
      pc::peek_byte(kModelByteSegment, kModelByteOffset) == kModelPcjr
          ? kDivisorBasePcjr
          : kDivisorBase;
  // The port's device is switched on first; only then does the BIOS table
  // list the port.
  pc::host_line_open(com_number(p));
  uint16_t base = (p.port_number & 1) ? pc::kCom1Base : pc::kCom2Base;
  if (pc::peek_word(kBiosDataSegment, kBiosCom1Word) != base &&
      pc::peek_word(kBiosDataSegment, kBiosCom2Word) != base) {
    p.installed = 0;
    return 0;
  }
  p.data_register = base + kRbr;
  p.interrupt_enable = base + kIer;
  p.interrupt_id = base + kIir;
  p.line_control = base + kLcr;
  p.modem_control = base + kMcr;
  p.line_status = base + kLsr;
  p.modem_status = base + kMsr;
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
    pc::outb(p.line_control, kLcrDlab);
    pc::outb(p.data_register, static_cast<uint8_t>(divisor & 0xFF));   // DLL
    pc::outb(p.interrupt_enable, static_cast<uint8_t>(divisor >> 8));  // DLM
    uint8_t lcr = line_control_for(parity);
    if (p.stop_bits & kStopBitsTwo) lcr |= kLcrStb;
    pc::outb(p.line_control, lcr);
    pc::outb(pic::kImr, pc::inb(pic::kImr) & p.unmask_value);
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
  return p.parity != 'N' ? byte & kAsciiBits : byte;
}

int get_byte() {
  int byte = next_received_byte();
  if (byte < 0) return -1;
  ComPort& p = *current;
  p.receive_head = (p.receive_head + 1) % kReceiveQueueSize;
  --p.receive_count;
  if (p.flow == 'E' && p.xoff_sent == 1 && p.receive_count < kXonBelow) {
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
  if (!append(p.transmit_queue, p.transmit_tail, p.transmit_count,
              p.counters.overflow, static_cast<uint8_t>(byte)))
    return;
  enable_transmit_interrupt(p);
}

void disable_port() {
  if (!current || !current->installed) return;
  ComPort& p = *current;
  pc::outb(p.interrupt_enable, 0);
  pc::outb(pic::kImr, pc::inb(pic::kImr) | p.mask_bit);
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

int64_t rx_began_ms() {
  return current && current->installed ? current->receive_began_ms : 0;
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
  InterruptsOff off;
  append_received(*current, static_cast<uint8_t>(byte));
}

void raise_dtr_rts() {
  if (current && current->installed)
    pc::outb(current->modem_control, kMcrRunning);
}

void drop_dtr_rts() {
  if (current && current->installed) pc::outb(current->modem_control, kMcrOut2);
}

void send_break() {
  if (!current || !current->installed) return;
  ComPort& p = *current;
  uint8_t lcr = pc::inb(p.line_control);
  pc::outb(p.line_control, lcr | kLcrSetBreak);
  // The wait is the loop itself, as on the PC; the store keeps it in.
  [[maybe_unused]] static volatile long sink;
  for (long round = 0; round < kBreakRounds; ++round) sink = round;
  pc::outb(p.line_control, lcr & static_cast<uint8_t>(~kLcrSetBreak));
}

PortCounters* port_counters() { return current ? &current->counters : nullptr; }

void reset_serial_driver() {
  com1_port = kCom1Start;
  com2_port = kCom2Start;
  current = nullptr;
  divisor_base = kDivisorBase;
}

}  // namespace x10
