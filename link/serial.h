// Interrupt-driven driver for the 8250 UARTs of COM1 and COM2. It reaches the
// hardware only through pc/: port reads and writes, the interrupt flag, the
// vector table through DOS, and the BIOS data area. One control block per
// port; every operation acts on the block chosen by select_port.
#pragma once

#include <cstdint>

namespace x10 {

constexpr int kTransmitQueueSize = 128;
constexpr int kReceiveQueueSize = 256;

struct PortCounters {
  uint16_t overflow;
  uint16_t overrun;
  uint16_t break_count;
  uint16_t framing;
  uint16_t parity_error;
  uint16_t transmitter_busy;
  uint16_t dsr_timeout;
  uint16_t cts_timeout;
};

struct ComPort {
  uint8_t port_number;
  uint8_t interrupt_vector;
  uint8_t mask_bit;
  uint8_t unmask_value;
  uint8_t eoi_command;
  void (*handler_entry)();
  uint32_t saved_vector;  // segment << 16 | offset
  uint8_t installed;
  uint16_t baud;
  char handshake;
  char parity;
  uint8_t stop_bits;
  char flow;
  uint8_t xoff_sent;
  uint8_t xoff_received;
  PortCounters counters;
  uint16_t data_register;     // base + 0 (divisor low)
  uint16_t interrupt_enable;  // base + 1 (divisor high)
  uint16_t interrupt_id;      // base + 2
  uint16_t line_control;      // base + 3
  uint16_t modem_control;     // base + 4
  uint16_t line_status;       // base + 5
  uint16_t modem_status;      // base + 6
  uint16_t transmit_head;
  uint16_t transmit_tail;
  uint16_t receive_head;
  uint16_t receive_tail;
  int16_t transmit_count;
  int16_t receive_count;
  // When a byte last came into an empty receive queue (monotonic ms).
  int64_t receive_began_ms;
  uint8_t transmit_queue[kTransmitQueueSize];
  uint8_t receive_queue[kReceiveQueueSize];
};

extern ComPort com1_port;
extern ComPort com2_port;

void select_port(int port_number);  // odd: COM1, even: COM2
void save_vector();
// Installing also tells the stand-in PC the room left in the port's receive
// queue (pc::set_receive_room), so that a burst waits on the line instead of
// overflowing the queue; uninstalling takes it back.
int install_port();  // 1 installed (or already), 0 port not present
void configure_port(unsigned baud, char handshake, char parity, int stop_bits,
                    char flow);
int get_byte();  // 0..255, or -1 (0xFFFF) when none or not installed
// The byte get_byte would return next, left in the queue; -1 when none or
// not installed.
int next_received_byte();
void put_byte(int byte);  // a full queue loses the byte and counts it
void disable_port();
void uninstall_port();

int rx_count();  // bytes waiting, 0..256; 0 when not installed
// When the oldest byte waiting came in, if the queue was empty before it.
int64_t rx_began_ms();
int tx_free();   // room in the transmit queue, 0..128; 0 when not installed
void put_priority(int byte);
void inject_received_byte(int byte);
void raise_dtr_rts();
void drop_dtr_rts();
void send_break();
PortCounters* port_counters();  // null when no port is selected

// Both blocks back to their program-start contents (tests).
void reset_serial_driver();

}  // namespace x10
