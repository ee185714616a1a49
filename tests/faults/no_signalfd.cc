// Preloaded into a program under test: signalfd fails as it does when the
// process has no descriptor left, so that the program's answer to it can
// be seen.
#include <errno.h>
#include <sys/signalfd.h>

extern "C" int signalfd(int, const sigset_t*, int) {
  errno = EMFILE;
  return -1;
}
