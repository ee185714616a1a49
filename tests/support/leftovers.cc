#include "tests/support/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>

namespace x10test {
namespace {

std::mutex g_mutex;  // programs are started from threads too
int g_guard = -1;    // the socket to the guard; its end tells the guard to act

// The guard: reads "+p PID", "-p PID", "+d PATH", "-d PATH" lines until the
// test's end closes the socket, then ends what is still listed.
[[noreturn]] void guard(int in) {
  std::set<pid_t> programs;
  std::set<std::string> folders;
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, size_t(n));
    for (size_t end; (end = text.find('\n')) != std::string::npos;
         text.erase(0, end + 1)) {
      if (end < 3) continue;
      std::string what = text.substr(3, end - 3);
      bool add = text[0] == '+';
      if (text[1] == 'p') {
        pid_t pid = pid_t(std::stol(what));
        add ? (void)programs.insert(pid) : (void)programs.erase(pid);
      } else {
        add ? (void)folders.insert(what) : (void)folders.erase(what);
      }
    }
  }
  // Its whole group (a program's children too), else the program alone.
  for (pid_t pid : programs)
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
  std::error_code ignored;
  for (const std::string& folder : folders)
    std::filesystem::remove_all(folder, ignored);
  _exit(0);
}

bool start_guard() {
  // A socket rather than a pipe: with the guard gone (it could not start)
  // a message fails instead of raising SIGPIPE in the test.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  pid_t middle = fork();
  if (middle < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (middle == 0) {
    // A session of its own, and a child of init once the middle process
    // has ended: neither a signal to the test's group nor the killing of
    // its process tree reaches it.
    setsid();
    if (fork() != 0) _exit(0);
    int in = fds[0];
    close_range(0, unsigned(in) - 1, 0);
    close_range(unsigned(in) + 1, ~0u, 0);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd)
      if (fd != null) dup2(null, fd);
    if (chdir("/") != 0) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    guard(in);
  }
  ::close(fds[0]);
  waitpid(middle, nullptr, 0);
  g_guard = fds[1];
  return true;
}

void tell(char sign, char kind, const std::string& what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_guard < 0 && !start_guard()) return;
  std::string line{sign, kind, ' '};
  line += what + "\n";
  ssize_t n;
  do {
    n = send(g_guard, line.data(), line.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

void guard_process(pid_t pid) { tell('+', 'p', std::to_string(pid)); }
void release_process(pid_t pid) { tell('-', 'p', std::to_string(pid)); }
void guard_folder(const std::string& path) { tell('+', 'd', path); }
void release_folder(const std::string& path) { tell('-', 'd', path); }

}  // namespace x10test
