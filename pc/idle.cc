// Waiting: what the link's poll loops call. Bytes move between the host lines
// and the UARTs, interrupts are delivered, and only when nothing moved does
// the process block, in poll(), for a short slice at most.
#include <errno.h>
#include <poll.h>

#include "pc/machine_impl.h"

namespace pc {
namespace {

// The longest single block: short enough that nothing waits on it, long
// enough that a waiting program costs no CPU.
constexpr int64_t kSliceMs = 200;
// Bytes moved from one line per pump, so that a stream of noise cannot keep
// idle() from returning to its caller. (The program's queue room bounds it
// sooner where a driver told it.)
constexpr int kPumpLimit = 512;
constexpr int64_t kMaxJumpMs = 86400000;

}  // namespace

bool Machine::Impl::can_take(int i) const {
  if (!line_open[i] || !lines[i] || !uarts[i].can_receive()) return false;
  return !receive_room[i] || receive_room[i]() > 0;
}

void set_receive_room(int com, ReceiveRoom room) {
  if (com < 1 || com > 2) return;
  current_impl().receive_room[com - 1] = room;
}

int Machine::Impl::pump() {
  int moved = 0;
  for (int i = 0; i < 2; ++i) {
    if (!line_open[i] || !lines[i]) continue;
    HostLine& line = *lines[i];
    if (line.output_pending()) line.service();
    for (int n = 0; n < kPumpLimit && can_take(i); ++n) {
      int byte = line.receive();
      if (byte < 0) break;
      uarts[i].receive(static_cast<uint8_t>(byte));
      poll_broken[i] = false;
      ++moved;
      deliver_interrupts();
    }
  }
  deliver_interrupts();
  return moved;
}

void Machine::Impl::wait(int64_t wake_ms, bool for_keys) {
  int64_t now = clock->monotonic_ms();
  if (wake_ms <= now) return;
  if (clock->is_virtual()) {
    // Nothing can happen before the next scheduled byte or the wake time
    // (a day at most per call, so "wait for ever" cannot overflow the clock).
    int64_t next = wake_ms - now > kMaxJumpMs ? now + kMaxJumpMs : wake_ms;
    // A byte that cannot move yet is not a thing that can happen.
    for (int i = 0; i < 2; ++i) {
      if (!can_take(i)) continue;
      int64_t due = lines[i]->next_receive_ms();
      if (due >= 0 && due < next) next = due > now ? due : now;
    }
    clock->advance_to(next);
    return;
  }
  pollfd fds[3];
  int line_of[3] = {-1, -1, -1};
  nfds_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (!line_open[i] || !lines[i] || poll_broken[i]) continue;
    int fd = lines[i]->poll_fd();
    if (fd < 0) continue;
    short events = 0;
    // A byte the UART or the program's queue cannot take yet must not wake
    // us again and again.
    if (can_take(i)) events |= POLLIN;
    if (lines[i]->output_pending()) events |= POLLOUT;
    if (events) {
      line_of[count] = i;
      fds[count++] = pollfd{fd, events, 0};
    }
  }
  // A terminal wakes the wait only while keys are wanted (in line mode a
  // typed line is the next line read's business, not a wake-up).
  int key_fd = input.poll_fd();
  if (key_fd >= 0 && (for_keys || input.in_key_mode() || !input.is_terminal()))
    fds[count++] = pollfd{key_fd, POLLIN, 0};
  int64_t timeout = wake_ms - now;
  if (timeout > kSliceMs) timeout = kSliceMs;
  // In-process peers on a real clock have no descriptor: wake for their
  // next byte instead.
  for (int i = 0; i < 2; ++i) {
    if (!can_take(i)) continue;
    int64_t due = lines[i]->next_receive_ms();
    if (due >= 0 && due - now < timeout) timeout = due > now ? due - now : 0;
  }
  int r = poll(fds, count, static_cast<int>(timeout));
  if (r <= 0) return;  // EINTR (Control-Break) or the slice ended
  for (nfds_t k = 0; k < count; ++k) {
    short bad = fds[k].revents & (POLLERR | POLLHUP | POLLNVAL);
    if (line_of[k] >= 0 && bad && !(fds[k].revents & POLLIN))
      poll_broken[line_of[k]] = true;
  }
  if (key_fd >= 0) input.read_available();
}

void idle(int64_t wake_ms) {
  Machine::Impl& m = current_impl();
  m.check_break();
  m.flush();
  if (m.pump() > 0) return;
  m.wait(wake_ms, false);
  m.pump();
  m.check_break();
}

}  // namespace pc
