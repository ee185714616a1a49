// Standard output through one buffer (flushed at idle, before input is read
// and at exit), or into the capture buffer in tests; standard error lines;
// the code page 437 writer.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "pc/cp437.h"
#include "pc/machine_impl.h"

namespace pc {
namespace {

constexpr std::size_t kFlushAt = 8192;

// Writes all of bytes to fd; a full pipe is waited on in bounded slices and
// a broken one drops the rest.
void write_all(int fd, std::string_view bytes) {
  int stalls = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      stalls = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls++ < 50) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    return;
  }
}

}  // namespace

namespace {
void (*g_before_console)() = nullptr;
}  // namespace

void before_console(void (*settle)()) { g_before_console = settle; }

void Machine::Impl::settle_console() {
  if (void (*settle)() = g_before_console) {
    g_before_console = nullptr;
    settle();
  }
}

void hold_console(int64_t until_ms) {
  Machine::Impl& m = current_impl();
  m.holding = true;
  m.hold_until_ms = until_ms;
  m.held_bytes = 0;
}

bool console_held() { return current_impl().holding; }

bool Machine::Impl::holds_now() {
  if (!holding) return false;
  // Without a hook the verdict is being judged already: it ends the hold.
  if ((clock->monotonic_ms() < hold_until_ms && held_bytes <= kMaxHeldBytes) ||
      !g_before_console)
    return true;
  settle_console();
  return holding;
}

bool hold_action(std::function<void()> action, int64_t takes_ms) {
  Machine::Impl& m = current_impl();
  if (!m.holds_now()) return false;
  m.held.push_back(
      {Machine::Impl::Held::action, {}, std::move(action), takes_ms});
  return true;
}

int64_t held_ms() {
  int64_t ms = 0;
  for (const Machine::Impl::Held& h : current_impl().held) ms += h.takes_ms;
  return ms;
}

void end_console_hold(bool show) {
  Machine::Impl& m = current_impl();
  m.holding = false;
  std::vector<Machine::Impl::Held> held;
  held.swap(m.held);
  if (!show) return;
  for (Machine::Impl::Held& h : held) {
    switch (h.kind) {
      case Machine::Impl::Held::out: m.write(h.text); break;
      case Machine::Impl::Held::error: m.report(h.text); break;
      case Machine::Impl::Held::action: h.run(); break;
    }
  }
}

void Machine::Impl::write(std::string_view bytes) {
  if (holds_now()) {
    held_bytes += bytes.size();
    if (!held.empty() && held.back().kind == Held::out)
      held.back().text.append(bytes);
    else
      held.push_back({Held::out, std::string(bytes), {}});
    return;
  }
  settle_console();
  if (capture) {
    captured.append(bytes);
    return;
  }
  out_buffer.append(bytes);
  if (out_buffer.size() >= kFlushAt) flush();
}

void Machine::Impl::flush() {
  if (out_buffer.empty()) return;
  write_all(1, out_buffer);
  out_buffer.clear();
}

void Machine::Impl::report(const std::string& line) {
  if (holds_now()) {
    held_bytes += line.size();
    held.push_back({Held::error, line, {}});
    return;
  }
  settle_console();
  std::string text = program_name + ": " + line + "\n";
  if (capture) {
    errors += text;
    return;
  }
  flush();
  write_all(2, text);
}

void write(std::string_view bytes) { current_impl().write(bytes); }

void report(std::string_view line) { current_impl().report(std::string(line)); }

void printf(const char* format, ...) {
  std::vector<char> buffer(256);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (n >= 0 && static_cast<std::size_t>(n) >= buffer.size()) {
    buffer.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
  }
  va_end(again);
  if (n > 0)
    current_impl().write(
        std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

void write_cp437(std::string_view bytes) {
  Machine::Impl& m = current_impl();
  if (!m.cp437_utf8) {
    m.write(bytes);
    return;
  }
  std::string utf8;
  append_cp437_as_utf8(utf8, bytes);
  m.write(utf8);
}

bool cp437_as_utf8() { return current_impl().cp437_utf8; }

void flush() { current_impl().flush(); }

// The terminal bell for a tone: on the controlling terminal only, never on
// standard output (which may be a file someone compares).
void ring_terminal_bell() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Not from the background: the terminal is another job's.
  if (tcgetpgrp(fd) == getpgrp()) {
    ssize_t ignored = ::write(fd, "\a", 1);
    (void)ignored;
  }
  ::close(fd);
}

}  // namespace pc
