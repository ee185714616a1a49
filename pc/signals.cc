#include "pc/signals.h"

#include <signal.h>
#include <unistd.h>

namespace pc {
namespace {

volatile sig_atomic_t g_sigint = 0;
bool g_saved_sigint = false;
struct sigaction g_original_sigint;

constexpr int kRestoreSlots = 8;
struct RestoreSlot {
  volatile sig_atomic_t used;
  int fd;
  termios original;
};
RestoreSlot g_restore[kRestoreSlots];

extern "C" void on_sigint(int) { g_sigint = 1; }

volatile sig_atomic_t g_termination = 0;
bool g_catching = false;
struct sigaction g_before_catch[2];
constexpr int kCaughtSignals[2] = {SIGTERM, SIGHUP};

extern "C" void on_termination_request(int) { g_termination = 1; }

extern "C" void on_termination(int signal_number) {
  for (RestoreSlot& slot : g_restore)
    if (slot.used) tcsetattr(slot.fd, TCSANOW, &slot.original);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void set_sigint_disposition(BreakAction action) {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  switch (action) {
    case BreakAction::handler: sa.sa_handler = on_sigint; break;
    case BreakAction::ignore: sa.sa_handler = SIG_IGN; break;
    // The system's effect (the process ends by SIGINT), with any terminal
    // settings put back first.
    case BreakAction::system_default: sa.sa_handler = on_termination; break;
  }
  struct sigaction old{};
  sigaction(SIGINT, &sa, &old);
  if (!g_saved_sigint) {
    g_original_sigint = old;
    g_saved_sigint = true;
  }
}

void restore_sigint_disposition() {
  if (!g_saved_sigint) return;
  sigaction(SIGINT, &g_original_sigint, nullptr);
  g_saved_sigint = false;
  g_sigint = 0;
}

bool take_sigint() {
  if (!g_sigint) return false;
  g_sigint = 0;
  return true;
}

int register_restore(int fd, const termios& original) {
  for (int i = 0; i < kRestoreSlots; ++i) {
    if (!g_restore[i].used) {
      g_restore[i].fd = fd;
      g_restore[i].original = original;
      g_restore[i].used = 1;
      return i;
    }
  }
  return -1;
}

void unregister_restore(int slot) {
  if (slot >= 0 && slot < kRestoreSlots) g_restore[slot].used = 0;
}

void catch_termination_signals() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked poll() returns EINTR
  sa.sa_handler = on_termination_request;
  for (int i = 0; i < 2; ++i)
    sigaction(kCaughtSignals[i], &sa, g_catching ? nullptr : &g_before_catch[i]);
  g_catching = true;
}

bool termination_requested() { return g_termination != 0; }

void release_termination() {
  if (g_catching) {
    for (int i = 0; i < 2; ++i) sigaction(kCaughtSignals[i], &g_before_catch[i], nullptr);
  }
  g_catching = false;
  g_termination = 0;
}

void install_termination_handlers() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_termination;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace pc
