// Signals of the stand-in PC: Control-Break (SIGINT) as a flag that the DOS
// calls look at, the signals that end a program putting every terminal
// setting it changed back first, and Control-Z giving the terminal back to
// the user while the program is stopped.
#pragma once

#include <termios.h>

#include "pc/pc.h"

namespace pc {

// handler: SIGINT only sets the flag (no SA_RESTART, so a blocked poll()
// returns EINTR); ignore: SIG_IGN; system_default: ends the process by the
// signal as SIG_DFL does, after restoring the registered terminal settings.
void set_sigint_disposition(BreakAction action);
// The disposition found before the first set_sigint_disposition.
void restore_sigint_disposition();
// True once for each SIGINT received since the last call.
bool take_sigint();

// Terminal settings to put back if the program is ended by a signal. The
// slots are fixed (no allocation in the handler); -1 when all are in use.
// flags: kRestoreWhenStopped also while the program is stopped (the user's
// terminal); kRestoreReleaseExclusive also lifts TIOCEXCL (a COM device).
constexpr int kRestoreWhenStopped = 1, kRestoreReleaseExclusive = 2;
int register_restore(int fd, const termios& original, int flags = 0);
void unregister_restore(int slot);
// SIGTERM, SIGHUP, and SIGINT, SIGQUIT, SIGPIPE, SIGABRT where they have
// their default action: restore the registered settings, then end as the
// signal would (default action, re-raised). SIGTSTP (unless ignored) puts
// the user's terminal back while stopped, and SIGCONT is noted.
void install_termination_handlers();
// True once for each time the program continued after being stopped.
bool take_continued();
// catch_termination's signal side (pc.h).
void catch_termination_signals();
// Undoes catch_termination: the dispositions found before it come back and
// the request is forgotten (a machine going away, tests).
void release_termination();

}  // namespace pc
