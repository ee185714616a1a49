#include "link/link.h"

#include <cstdlib>

#include "link/console.h"
#include "link/decimal.h"
#include "link/options.h"
#include "link/serial.h"
#include "pc/pc.h"

namespace x10 {

LinkState link_state;

namespace {

constexpr unsigned kBaud = 600;

void open_port(int port) {
  select_port(port);
  save_vector();
  install_port();  // a missing port shows later as replies that time out
  configure_port(kBaud, 'D', 'N', 1, 'D');
}

}  // namespace

void open_link(int port, int test_run, int reply_timeout) {
  pc::set_break_handler(pc::BreakAction::handler, control_break_handler);
  link_state.test_run = static_cast<int16_t>(test_run);
  link_state.reply_timeout = static_cast<int16_t>(reply_timeout);
  if (link_state.test_run) return;
  if (port != 0) {
    open_port(port);
    return;
  }
  const char* variable = std::getenv("X10COM");
  if (variable != nullptr) {
    int chosen = read_decimal(variable);
    if (chosen != 1 && chosen != 2) {
      pc::write(kPortsAllowed);
      pc::dos_exit(1);
    }
    open_port(chosen);
    return;
  }
  open_port(1);
}

void close_link() {
  disable_port();
  uninstall_port();
}

int send_byte(int value) {
  if (link_state.test_run) return 1;
  put_byte(value & 0xFF);
  return 1;
}

int receive_byte() {
  if (link_state.test_run) return 1;
  const int64_t deadline = deadline_after(link_state.reply_timeout);
  for (;;) {
    if (pc::monotonic_seconds() > deadline) return -1;
    int byte = get_byte();
    if (byte >= 0 && byte <= 0xFF) return byte;
    // Sleep until a byte comes or the second after the deadline begins,
    // rather than spinning on the queue.
    pc::idle((deadline + 1) * 1000);
  }
}

int wait_for_sync() {
  if (link_state.test_run) return 1;
  int count = 0;
  for (int read = 0; count < kSyncLength; ++read) {
    if (read >= kSyncSearchLimit) return 0;
    int byte = receive_byte();
    if (byte == -1) return 0;
    count = (byte == 0xFF) ? count + 1 : 0;
  }
  return 1;
}

void set_reply_timeout(int seconds) { link_state.reply_timeout = static_cast<int16_t>(seconds); }

// Monotonic whole seconds in 64 bits: neither setting the PC clock nor 2038
// can move a deadline.
int64_t deadline_after(int seconds) { return pc::monotonic_seconds() + seconds + 1; }

void reset_link() {
  link_state = LinkState{};
  reset_serial_driver();
}

}  // namespace x10
