#include "link/cp290.h"

#include <algorithm>

#include "link/link.h"
#include "link/serial.h"
#include "pc/pc.h"

namespace x10 {

const uint8_t kHouseCodeTable[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90,
                                     0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0,
                                     0x00, 0x80, 0x40, 0xC0};

DownloadTrace download_trace;

void trace_step(TraceStep step, int value) {
  if (download_trace.step) download_trace.step(step, value);
}

namespace {

// Sends the bytes and returns their checksum.
uint8_t send_summed(const uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) {
    send_byte(bytes[i]);
    sum += bytes[i];
  }
  return static_cast<uint8_t>(sum);
}

// True when a received byte is waiting by until (ms), also when that has
// passed and the byte is there now; it stays in the queue.
bool byte_by(int64_t until) {
  for (;;) {
    if (rx_count() > 0) return true;
    if (pc::monotonic_ms() >= until) {
      pc::idle(until);  // takes in what the line holds
      return rx_count() > 0;
    }
    pc::idle(until);
  }
}

bool byte_within(int64_t ms) { return byte_by(pc::monotonic_ms() + ms); }

bool run_on(bool reply_end, int status, int64_t until_ms);

// Sixteen bytes at 600 baud, ten bits each.
constexpr int64_t kPreambleLineMs = kPreambleLength * 10 * 1000 / 600;
constexpr int64_t kByteLineMs = 10 * 1000 / 600 + 1;

void send_preamble() {
  for (int i = 0; i < kPreambleLength; ++i) send_byte(0xFF);
}

// Called once the reply is accepted: the preamble of the request that
// follows goes out now, if one follows. True while it is on its way.
bool send_ahead() {
  if (link_state.preamble_ahead) return true;
  if (!link_state.follows) return false;
  const bool follows = link_state.follows();
  link_state.follows = nullptr;
  if (!follows) return false;
  send_preamble();
  link_state.preamble_ahead = true;
  link_state.ahead_ms = pc::monotonic_ms();
  return true;
}

}  // namespace

// Callers pass 0..15; anything else is folded into the table rather than
// read past its end.
uint8_t house_byte(int house) { return kHouseCodeTable[house & 0x0F]; }

int house_index(int letter) { return (letter & ~0x20) - 'A'; }

char house_letter(uint8_t byte) {
  uint8_t code = byte & 0xF0;
  for (int i = 0; i < 16; ++i) {
    if (kHouseCodeTable[i] == code) return static_cast<char>('A' + i);
  }
  return 0;
}

uint8_t slot_address_low(int slot) {
  return static_cast<uint8_t>((slot * 8) & 0xF8);
}
uint8_t slot_address_high(int slot) {
  return static_cast<uint8_t>((slot / 32) & 3);
}

void request_follows(std::function<bool()> when) {
  link_state.next_follows = when ? std::move(when) : [] { return true; };
}

// Nothing may separate a request's bytes: a preamble sent ahead that the
// code did not follow in time (two reports to judge, a file that asks the
// user) has ended on an idle line, so the request gets one of its own.
constexpr int64_t kPreambleStaleMs = kPreambleLineMs + 2 * kByteLineMs;

void send_request(int code) {
  request_coming();
  settle_look();
  link_state.follows = std::move(link_state.next_follows);
  link_state.next_follows = nullptr;
  link_state.run_on = std::move(link_state.run_on_next);
  link_state.run_on_next = nullptr;
  const bool ahead =
      link_state.preamble_ahead &&
      pc::monotonic_ms() - link_state.ahead_ms <= kPreambleStaleMs;
  link_state.preamble_ahead = false;
  if (!ahead) send_preamble();
  send_byte(code);
}

// A report frame (the sync and six bytes) can come in the wait for a reply,
// and the reply comes right after it. The reply owes nothing after its last
// byte, so bytes that follow at once mean two frames shared the wait. The
// reply to a request sent ahead cannot start before the request is out, so
// the look ends with the preamble's line time, in time for the code.
int reply_has_ended(bool accepted, int64_t quiet_ms) {
  if (link_state.test_run) return 1;
  int64_t ms = quiet_ms;
  if (accepted && send_ahead()) {
    const int64_t left = link_state.ahead_ms + kPreambleLineMs - kByteLineMs -
                         pc::monotonic_ms();
    if (left >= kStatusFollowMs) ms = std::min(ms, left);
  } else if (accepted && run_on(true, 1, pc::monotonic_ms() + ms)) {
    return 1;
  }
  return byte_within(ms) ? 0 : 1;
}

namespace {

// The status that a reply holds, from the byte read as its status, with the
// look for a report's next byte behind it until look_until (ms). A frame
// that comes later starts with the sync's 0xFF, so a look judged late still
// tells a report's next byte from it.
int judge_status(int status, int64_t look_until) {
  for (int reports = 0; status != -1; ++reports) {
    if (status == 1) send_ahead();
    if (!byte_by(look_until) || next_received_byte() == 0xFF) return status;
    if (reports == kReportsInStatusWait) return -1;
    // The status was a report's first byte; its other five follow, then the
    // reply's own sync.
    for (int i = 1; i < kReportLength; ++i) {
      if (receive_byte() == -1) return -1;
    }
    if (!wait_for_sync()) return -1;
    status = receive_byte();
    look_until = pc::monotonic_ms() + kStatusFollowMs;
  }
  return -1;
}

}  // namespace

void look_may_run_on(std::function<void(int status)> on_changed) {
  link_state.run_on_next = std::move(on_changed);
}

bool look_running() { return link_state.look.active; }

void settle_look() {
  if (!link_state.look.active) return;
  LinkState::RunningLook look = std::move(link_state.look);
  link_state.look = {};
  pc::before_console(nullptr);
  if (look.reply_end) {
    // A request sent ahead cannot be answered before it is out: the look
    // ends with its preamble's line time, as reply_has_ended's does, and
    // early enough for what was held to happen before the code is due.
    const int64_t now = pc::monotonic_ms();
    if (link_state.preamble_ahead) {
      const int64_t end = link_state.ahead_ms + kPreambleLineMs - kByteLineMs -
                          (look.holds_console ? pc::held_ms() : 0);
      if (end - now >= kStatusFollowMs) look.until_ms = std::min(look.until_ms, end);
    }
    // Judged late, a byte counts only when it came by the look's end.
    bool more = now < look.until_ms
                    ? byte_by(look.until_ms)
                    : (pc::idle(look.until_ms),
                       rx_count() > 0 && rx_began_ms() <= look.until_ms);
    if (more && look.on_changed) look.on_changed(0);
    if (look.holds_console) pc::end_console_hold(true);
    return;
  }
  const int status = judge_status(look.status, look.until_ms);
  if (status != look.status && look.on_changed) look.on_changed(status);
}

namespace {

// The look left running for the reply just read, when its reader was told
// it may run on and nothing is known to follow.
bool run_on(bool reply_end, int status, int64_t until_ms) {
  std::function<void(int)> on_changed = std::move(link_state.run_on);
  link_state.run_on = nullptr;
  if (!on_changed || link_state.follows || link_state.preamble_ahead ||
      rx_count() > 0)
    return false;
  link_state.look = {true, reply_end, status, until_ms, std::move(on_changed)};
  pc::before_console(settle_look);
  return true;
}

}  // namespace

bool reply_look_runs_on_held(std::function<void(int)> on_changed) {
  if (link_state.test_run || link_state.follows || link_state.preamble_ahead ||
      rx_count() > 0)
    return false;
  const int64_t until = pc::monotonic_ms() + kReplyEndQuietMs;
  link_state.look = {true, true, 1, until, std::move(on_changed), true};
  pc::before_console(settle_look);
  pc::hold_console(until);
  return true;
}

void request_coming() {
  if (!link_state.look.active || link_state.preamble_ahead) return;
  send_preamble();
  link_state.preamble_ahead = true;
  link_state.ahead_ms = pc::monotonic_ms();
}

int read_reply_status() {
  int status = receive_byte();
  if (link_state.test_run) return status;
  const int64_t look_until = pc::monotonic_ms() + kStatusFollowMs;
  if (status == 1 && run_on(false, status, look_until)) return status;
  return judge_status(status, look_until);
}

int download_base_house_code(int house) {
  request_coming();
  trace_step(TraceStep::base_house_code, house);
  send_request(kSetBaseHouseCode);
  send_byte(house_byte(house));
  wait_for_sync();  // not judged: the status byte decides
  int status = read_reply_status();
  return (status == 0 || status == 1) ? 1 : 0;
}

void send_direct_command(int function, int house, UnitMask units, int level) {
  send_request(kDirectCommand);
  const uint8_t frame[4] = {
      static_cast<uint8_t>(level * 16 + function), house_byte(house),
      static_cast<uint8_t>(units & 0xFF), static_cast<uint8_t>(units >> 8)};
  send_byte(send_summed(frame, 4));
}

int await_direct_reply(int wait_for_echo) {
  if (!wait_for_sync()) return 0;
  int status = receive_byte();
  if (status == -1) return -1;
  if (!wait_for_echo) return status;
  set_reply_timeout(kEchoTimeout);
  if (!wait_for_sync()) return 0;
  if (receive_byte() == -1) return -1;  // first report byte, not summed
  unsigned sum = 0;
  for (int i = 0; i < 4; ++i) {
    int byte = receive_byte();
    if (byte == -1) return -1;
    sum += static_cast<unsigned>(byte);
  }
  int checksum = receive_byte();
  if (checksum == -1) return -1;
  if (checksum == static_cast<int>(sum & 0xFF)) return 1;
  // A wrong checksum fails whatever its value, even 1. A test run reads 1
  // for every byte and keeps that as its result.
  return link_state.test_run ? checksum : 0;
}

int download_timer_event(int slot, int mode, int days, int hour, int minute,
                         UnitMask units, int house, int level, int function) {
  return download_timer_event(
      slot, make_timer_event(mode, days, hour, minute, units, house, level,
                             function));
}

int download_timer_event(int slot, const TimerEvent& event) {
  request_coming();
  trace_step(TraceStep::timer_event, slot);
  if (download_trace.timer_event) download_trace.timer_event(slot, event);
  send_request(kDownloadTimerEvent);
  send_byte(slot_address_low(slot));
  send_byte(slot_address_high(slot));
  uint8_t record[kTimerEventLength];
  encode_timer_event(event, record);
  send_byte(send_summed(record, kTimerEventLength));
  wait_for_sync();  // not judged: the status byte decides
  return read_reply_status();
}

}  // namespace x10
