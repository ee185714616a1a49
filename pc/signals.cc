#include "pc/signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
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
  int flags;  // kRestore*
};
RestoreSlot g_restore[kRestoreSlots];

volatile sig_atomic_t g_continued = 0;

void restore_all(int only_flags) {
  for (RestoreSlot& slot : g_restore) {
    if (!slot.used || (only_flags && !(slot.flags & only_flags))) continue;
    tcsetattr(slot.fd, TCSANOW, &slot.original);
    if (slot.flags & kRestoreReleaseExclusive) ioctl(slot.fd, TIOCNXCL);
  }
}

extern "C" void on_sigint(int) { g_sigint = 1; }

volatile sig_atomic_t g_termination = 0;
bool g_catching = false;
struct sigaction g_before_catch[2];
constexpr int kCaughtSignals[2] = {SIGTERM, SIGHUP};

extern "C" void on_termination_request(int) { g_termination = 1; }

extern "C" void on_termination(int signal_number) {
  restore_all(0);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// old, when given, gets the disposition that was there.
void set_handler(int signal_number, void (*handler)(int), int flags,
                 struct sigaction* old = nullptr) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sa.sa_handler = handler;
  sigaction(signal_number, &sa, old);
}

// A flag a handler sets: true once for each time it was set.
bool take_flag(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

extern "C" void on_continue(int) { g_continued = 1; }

// Control-Z: the user's terminal goes back to how they had it while the
// program is stopped; the program takes its modes back when it continues.
extern "C" void on_stop(int signal_number) {
  int saved_errno = errno;
  restore_all(kRestoreWhenStopped);
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);  // stops here until SIGCONT
  set_handler(signal_number, on_stop, SA_RESTART);
  g_continued = 1;
  errno = saved_errno;
}

bool is_default(int signal_number) {
  struct sigaction old {};
  return sigaction(signal_number, nullptr, &old) == 0 &&
         !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

}  // namespace

void set_sigint_disposition(BreakAction action) {
  void (*handler)(int) = on_sigint;
  switch (action) {
    case BreakAction::handler: handler = on_sigint; break;
    case BreakAction::ignore: handler = SIG_IGN; break;
    // The system's effect (the process ends by SIGINT), with any terminal
    // settings put back first.
    case BreakAction::system_default: handler = on_termination; break;
  }
  struct sigaction old {};
  set_handler(SIGINT, handler, 0, &old);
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

bool take_sigint() { return take_flag(g_sigint); }

int register_restore(int fd, const termios& original, int flags) {
  for (int i = 0; i < kRestoreSlots; ++i) {
    if (!g_restore[i].used) {
      g_restore[i].fd = fd;
      g_restore[i].original = original;
      g_restore[i].flags = flags;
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
  // No SA_RESTART: a blocked poll() returns EINTR.
  for (int i = 0; i < 2; ++i)
    set_handler(kCaughtSignals[i], on_termination_request, 0,
                g_catching ? nullptr : &g_before_catch[i]);
  g_catching = true;
}

bool termination_requested() { return g_termination != 0; }

void release_termination() {
  if (g_catching) {
    for (int i = 0; i < 2; ++i)
      sigaction(kCaughtSignals[i], &g_before_catch[i], nullptr);
  }
  g_catching = false;
  g_termination = 0;
}

bool take_continued() { return take_flag(g_continued); }

void install_termination_handlers() {
  set_handler(SIGTERM, on_termination, 0);
  set_handler(SIGHUP, on_termination, 0);
  // What a user or a pipe can send to a program at a terminal; one that the
  // parent set to be ignored stays ignored. Control-Break before open_link
  // has the system's effect, with the terminal put back first.
  for (int signal_number : {SIGINT, SIGQUIT, SIGPIPE, SIGABRT})
    if (is_default(signal_number))
      set_handler(signal_number, on_termination, 0);
  if (is_default(SIGTSTP)) set_handler(SIGTSTP, on_stop, SA_RESTART);
  set_handler(SIGCONT, on_continue, SA_RESTART);
}

}  // namespace pc
