// Signals of the stand-in PC: Control-Break (SIGINT) as a flag that the DOS
// calls look at, and SIGTERM/SIGHUP ending the program with every terminal
// setting it changed put back first.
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
int register_restore(int fd, const termios& original);
void unregister_restore(int slot);
// SIGTERM and SIGHUP: restore the registered settings, then end as the
// signal would (default action, re-raised).
void install_termination_handlers();
// catch_termination's signal side (pc.h).
void catch_termination_signals();
// Undoes catch_termination: the dispositions found before it come back and
// the request is forgotten (a machine going away, tests).
void release_termination();

}  // namespace pc
