#include "link/link.h"

#include <cstdlib>

#include "link/console.h"
#include "link/cp290.h"
#include "link/decimal.h"
#include "link/options.h"
#include "link/serial.h"
#include "pc/pc.h"

namespace x10 {

LinkState link_state;

namespace {

constexpr unsigned kBaud = 600;
int g_open_com = 0;  // the COM port opened, 0 none

void open_port(int port) {
  g_open_com = (port & 1) ? 1 : 2;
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
  settle_look();
  disable_port();
  uninstall_port();
  g_open_com = 0;
}

bool link_gone() {
  if (link_state.test_run || g_open_com == 0 || !pc::host_line_gone(g_open_com))
    return false;
  pc::host_line_silent(g_open_com);
  return true;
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
    // A byte already received is in time, however long the program was
    // elsewhere (the Control-Break question) before it looked.
    int byte = get_byte();
    if (byte >= 0 && byte <= 0xFF) return byte;
    if (link_gone()) return -1;  // nothing more can come
    if (pc::monotonic_seconds() > deadline) {
      pc::idle(0);  // takes what the line holds already, without waiting
      byte = get_byte();
      if (byte >= 0 && byte <= 0xFF) return byte;
      pc::host_line_silent(g_open_com);  // the run's end names the device
      return -1;
    }
    // Sleep until a byte comes or the next whole second, when the clock is
    // read again, rather than spinning on the queue.
    pc::idle((pc::monotonic_seconds() + 1) * 1000);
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

void set_reply_timeout(int seconds) {
  link_state.reply_timeout = static_cast<int16_t>(seconds);
}

// Monotonic whole seconds in 64 bits: neither setting the PC clock nor 2038
// can move a deadline.
int64_t deadline_after(int seconds) {
  return pc::monotonic_seconds() + seconds + 1;
}

void reset_link() {
  link_state = LinkState{};
  pc::before_console(nullptr);
  g_open_com = 0;
  reset_serial_driver();
}

}  // namespace x10
