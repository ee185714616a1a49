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

// True when a received byte is waiting within ms; it stays in the queue.
bool byte_within(int64_t ms) {
  const int64_t until = pc::monotonic_ms() + ms;
  for (;;) {
    if (rx_count() > 0) return true;
    if (pc::monotonic_ms() >= until) return false;
    pc::idle(until);
  }
}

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
  link_state.follows = std::move(link_state.next_follows);
  link_state.next_follows = nullptr;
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
  }
  return byte_within(ms) ? 0 : 1;
}

int read_reply_status() {
  int status = receive_byte();
  if (link_state.test_run) return status;
  for (int reports = 0; status != -1; ++reports) {
    if (status == 1) send_ahead();
    if (!byte_within(kStatusFollowMs) || next_received_byte() == 0xFF)
      return status;
    if (reports == kReportsInStatusWait) return -1;
    // The status was a report's first byte; its other five follow, then the
    // reply's own sync.
    for (int i = 1; i < kReportLength; ++i) {
      if (receive_byte() == -1) return -1;
    }
    if (!wait_for_sync()) return -1;
    status = receive_byte();
  }
  return -1;
}

int download_base_house_code(int house) {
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
