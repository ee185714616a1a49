// DOS and BIOS services: set time, keyboard and line input, exit, the
// Control-Break check, the tick count, C library time, and the COM ports'
// host devices.
#include <signal.h>
#include <time.h>

#include <cstring>

#include "pc/machine_impl.h"
#include "pc/signals.h"

namespace pc {

namespace {
constexpr int64_t kInputSliceMs = 200;
}

// ---- Control-Break ----------------------------------------------------------

void set_break_handler(BreakAction action, BreakHandler handler) {
  Machine::Impl& m = current_impl();
  m.break_action = action;
  m.break_handler = handler;
  set_sigint_disposition(action);
  m.sigint_changed = true;
}

void Machine::Impl::check_break() {
  // Asked once the console is let go: the question would wait behind it.
  if (holds_now()) return;
  bool pending = take_sigint() || break_pressed;
  break_pressed = false;
  if (!pending || in_break) return;
  switch (break_action) {
    case BreakAction::ignore: return;
    case BreakAction::system_default:
      // Only a test's press_break gets here (the real signal ends the
      // process): end the program as the system would.
      dos_exit(128 + SIGINT);
    case BreakAction::handler:
      if (!break_handler) return;
      struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
      } guard{in_break};
      in_break = true;
      // The question reads its key without echo; the terminal goes back to
      // line mode once it is answered unless keys were wanted before.
      bool keys_before = input.in_key_mode();
      break_handler(SIGINT);
      if (!keys_before) input.line_mode();
      return;
  }
}

void check_break() { current_impl().check_break(); }

void catch_termination() {
  current_impl().termination_caught = true;
  catch_termination_signals();
}

// ---- exit --------------------------------------------------------------------

void dos_exit(int code) {
  current_impl().flush();
  throw ProgramExit{code};
}

// ---- keyboard -------------------------------------------------------------------

int dos_key_available() {
  Machine::Impl& m = current_impl();
  m.settle_console();
  m.check_break();
  m.flush();
  if (m.input.has_byte()) return 1;
  m.input.key_mode();
  m.input.read_available();
  return m.input.has_byte() ? 1 : 0;
}

int dos_read_key() {
  Machine::Impl& m = current_impl();
  m.settle_console();
  m.check_break();
  m.flush();
  for (;;) {
    // A program asked to end (catch_termination) waits for no key.
    if (termination_requested()) return -1;
    if (m.input.has_byte()) return m.input.take();
    // Nobody can answer from a terminal that is another job's.
    if (m.input.at_end() || m.input.in_background()) return -1;
    m.input.key_mode();
    m.input.read_available();
    if (m.input.has_byte()) continue;
    if (m.input.at_end()) return -1;
    // The serial interrupt keeps running while DOS waits for the key.
    m.pump();
    m.wait(m.clock->monotonic_ms() + kInputSliceMs, true);
    m.check_break();
  }
}

bool dos_read_line(char* buffer, std::size_t size) {
  Machine::Impl& m = current_impl();
  m.settle_console();
  m.check_break();
  m.flush();
  m.input.line_mode();
  std::string line;
  bool got_any = false;
  // Keeps what fits; the rest of a longer line is dropped.
  auto keep = [&](const std::string& part) {
    got_any = true;
    std::size_t limit = size > 0 ? size - 1 : 0;
    if (line.size() < limit) line.append(part, 0, limit - line.size());
  };
  for (;;) {
    std::size_t end = m.input.find_line_end();
    if (end != std::string::npos) {
      keep(m.input.take_bytes(end));
      m.input.take();  // the line feed
      break;
    }
    if (m.input.buffered() > 0) {
      keep(m.input.take_bytes(m.input.buffered()));
      continue;
    }
    if (m.input.at_end()) {
      if (!got_any) {
        if (size > 0) buffer[0] = '\0';
        return false;
      }
      break;  // a last line without a line feed
    }
    m.input.read_available();
    if (m.input.buffered() > 0 || m.input.at_end()) continue;
    m.pump();
    m.wait(m.clock->monotonic_ms() + kInputSliceMs, true);
    m.check_break();
    // The break question reads its key without echo; the line goes on echoed,
    // after what the question wrote.
    m.flush();
    m.input.line_mode();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (size > 0) {
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\0';
  }
  return true;
}

// ---- time ----------------------------------------------------------------------

int dos_set_time(int hours, int minutes, int seconds, int hundredths) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
      seconds > 59 || hundredths < 0 || hundredths > 99)
    return 0xFF;
  Machine::Impl& m = current_impl();
  if (m.clock->sets_host_clock()) {
    // Tests never set the host clock, and neither does a run against the
    // simulator on a pseudo-terminal.
    if (!m.host_clock_allowed || m.used_pseudo_terminal) return 0xFF;
  }
  return m.clock->set_time_of_day(hours, minutes, seconds, hundredths) == 0
             ? 0
             : 0xFF;
}

TickCount bios_tick_count() {
  Machine::Impl& m = current_impl();
  int64_t wall = m.clock->wall_ms();
  time_t seconds = static_cast<time_t>(wall / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  int64_t ms_of_day =
      ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000LL + wall % 1000;
  uint32_t ticks = static_cast<uint32_t>(ms_of_day * PitSpeaker::kTimerHz /
                                         (PitSpeaker::kTickCount * 1000LL));
  int day = tm.tm_yday + 1000 * tm.tm_year;
  bool midnight = m.have_tick_day && day != m.tick_day;
  m.have_tick_day = true;
  m.tick_day = day;
  return TickCount{ticks, midnight};
}

int64_t time_seconds() {
  int64_t wall = current_impl().clock->wall_ms();
  return wall >= 0 ? wall / 1000 : -((-wall + 999) / 1000);
}

std::tm local_time(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int64_t monotonic_ms() { return current_impl().clock->monotonic_ms(); }

// ---- host devices ---------------------------------------------------------------

void Machine::Impl::open_line(int com) {
  if (com < 1 || com > 2 || line_open[com - 1]) return;
  HostLine* line = lines[com - 1].get();
  if (!line) {
    report(line_label(com - 1) + ": no device");
    return;
  }
  std::string reason;
  open_failed[com - 1] = !line->open(reason);
  if (open_failed[com - 1]) {
    report(line_label(com - 1) + ": " + reason);
    return;
  }
  line_open[com - 1] = true;
  poll_broken[com - 1] = false;
  gone_reported[com - 1] = false;
  if (line->is_pseudo_terminal()) used_pseudo_terminal = true;
  uarts[com - 1].attach(line);
  check_line_settings(com - 1);
}

void Machine::Impl::close_line(int com) {
  if (com < 1 || com > 2) return;
  open_failed[com - 1] = false;
  if (!line_open[com - 1]) return;
  uarts[com - 1].attach(nullptr);
  if (lines[com - 1]) lines[com - 1]->close();
  line_open[com - 1] = false;
}

bool Machine::Impl::line_gone(int i) {
  if (open_failed[i]) return true;
  if (!line_open[i] || !lines[i] || !lines[i]->gone()) return false;
  if (!gone_reported[i]) {
    gone_reported[i] = true;
    report(line_label(i) + ": the device has gone away (hang-up or error)");
  }
  return true;
}

void Machine::Impl::explain_silence() {
  for (int i = 0; i < 2; ++i) {
    if (!silent[i]) continue;
    silent[i] = false;
    std::string name = lines[i] ? lines[i]->name() : std::string();
    if (name.empty()) continue;
    std::string origin = line_origin[i].empty() ? "" : ": " + line_origin[i];
    report("COM" + std::to_string(i + 1) + " is " + name + origin);
  }
}

void Machine::Impl::check_line_settings(int i) {
  if (!line_open[i] || !lines[i] || line_failure_reported[i]) return;
  std::string failure = lines[i]->take_line_settings_failure();
  if (failure.empty()) return;
  line_failure_reported[i] = true;
  report(line_label(i) + ": " + failure);
}

std::string Machine::Impl::line_label(int i) const {
  std::string label = "COM" + std::to_string(i + 1);
  std::string name = lines[i] ? lines[i]->name() : std::string();
  return name.empty() ? label : label + " (" + name + ")";
}

void host_line_open(int com) { current_impl().open_line(com); }
void host_line_close(int com) { current_impl().close_line(com); }

bool host_line_gone(int com) {
  if (com < 1 || com > 2) return false;
  return current_impl().line_gone(com - 1);
}

void host_line_silent(int com) {
  if (com < 1 || com > 2) return;
  current_impl().silent[com - 1] = true;
}

}  // namespace pc
