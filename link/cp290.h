// The CP290's byte protocol: house codes, unit and day masks, the timer event
// record, slot addresses, checksums and the requests that are not clock
// requests. Every request is sent once; callers judge the replies.
#pragma once

#include <cstdint>
#include <functional>

#include "link/timer_event.h"

namespace x10 {

using HouseCode = int16_t;  // 0..15 for A..P

enum RequestCode : uint8_t {
  kSetBaseHouseCode = 0,
  kDirectCommand = 1,
  kSetClock = 2,
  kDownloadTimerEvent = 3,
  kReadClock = 4,
  kUploadEventTable = 5,
};

enum FunctionCode : uint8_t { kOn = 2, kOff = 3, kFade = 4, kDim = 5, kUp = 6 };
enum ModeCode : uint8_t {
  kNormal = 8,
  kSecurity = 9,
  kToday = 4,
  kTomorrow = 2
};

constexpr uint8_t kEveryDay = 127;
constexpr uint8_t kWeekdays = 31;
constexpr uint8_t kFreeSlot = 0xFF;
constexpr int kSlotCount = 128;
constexpr int kReportLength = 6;  // report frame bytes after the sync

extern const uint8_t kHouseCodeTable[16];

// The table byte of house index 0..15; any other index is taken modulo 16.
uint8_t house_byte(int house);
char house_letter(uint8_t byte);  // 'A'..'P' (low four bits ignored), 0 if none
// The house index of a letter, either case: bit 5 cleared, minus 'A'. Outside
// 0..15 for anything but A..P and a..p.
int house_index(int letter);
constexpr UnitMask unit_bit(int unit) { return UnitMask(1u << (16 - unit)); }

uint8_t slot_address_low(int slot);   // (slot * 8) & 0xF8
uint8_t slot_address_high(int slot);  // (slot / 32) & 3

// A step of the command set, told as it goes: a base house code or a timer
// event about to be sent (value: the house, the slot), or an entry of the
// event table that an upload has read or stopped in (its slot).
enum class TraceStep { base_house_code, timer_event, table_slot };

// KORVAND fills step with its debug lines and progress marks; the other
// programs leave it null and nothing is printed.
struct DownloadTrace {
  void (*step)(TraceStep what, int value) = nullptr;
  // Told of every timer event as it is sent (in a test run too): how a
  // reader of event files collects what a download would put in the box.
  void (*timer_event)(int slot, const TimerEvent& event) = nullptr;
};
extern DownloadTrace download_trace;
// Tells download_trace.step, if there is one.
void trace_step(TraceStep step, int value);

// Sixteen 0xFF, then the request code; only the code when the preamble
// went out ahead (request_follows).
void send_request(int code);

// Said just before a request by a caller that sends its next request at
// once when the reply is accepted and `when` (if given) holds; `when` is
// asked after the reply has been read, so it may look at what the reply
// filled in. The reader then queues the next request's preamble as soon as
// the reply is in, and its look for a frame behind the reply runs while the
// preamble goes out instead of on an idle line. Holds for that request only;
// `when` is asked, if at all, before that request's reader returns.
void request_follows(std::function<bool()> when = {});

// After a reply has been read: 1 when no further byte comes within quiet_ms,
// so nothing else shared the reply's wait; 0 when more is coming (left in
// the queue). 1 in a test run. With accepted and a request following, the
// next preamble goes out and the look lasts as long as the preamble does,
// less a byte time.
constexpr int kReplyEndQuietMs = 500;
int reply_has_ended(bool accepted = false, int64_t quiet_ms = kReplyEndQuietMs);

// The status byte 0..255 of a reply that is only a status (requests 0, 2
// and 3), read after its sync. -1 when it did not come, when a report in the
// wait is cut or no sync follows it, or after more than kReportsInStatusWait
// reports. A test run gives 1. A report frame can come in the wait, and its
// first byte would pass for the status: a status is the last byte of its
// frame, so a byte other than 0xFF that follows within kStatusFollowMs (two
// byte times) shows a report, which is taken, and the status behind it is
// read the same way. 0xFF starts a new frame and is left. A status of 1 is
// accepted by every request's rule: with a request following, its preamble
// goes out before the look.
constexpr int kStatusFollowMs = 35;
constexpr int kReportsInStatusWait = 2;  // more than this: -1
int read_reply_status();

// Said just before a request whose accepted reply nothing is known to
// follow (the last event of a line, while the next line is still to be
// read): read_reply_status then returns a status of 1 at once, and
// reply_has_ended(true) 1, and the look behind the reply goes on while the
// program does, until settle_look. When the look finds that the status was
// a report's first byte, on_changed gets the status that stands; when a
// byte came behind a reply by the look's end, on_changed gets 0. Holds for
// that request only.
void look_may_run_on(std::function<void(int status)> on_changed);
bool look_running();
// The look behind an accepted reply (reply_has_ended's), left running while
// the caller goes on with the console held (pc::hold_console), so that
// nothing it shows or sounds comes before the verdict. true when it runs on;
// false when a request follows or a byte is already in (the caller looks at
// once). on_changed(0) is called when a byte came behind the reply by the
// look's end: it may drop what was held (pc::end_console_hold(false)); else
// what was held happens once the verdict is in.
bool reply_look_runs_on_held(std::function<void(int)> on_changed);
// Ends a look left running: waits out the rest of it, judges and tells.
// Every request (its preamble first, so that the look runs under it), the
// console (output, keys, lines), beeps, delays and close_link call it; a
// caller that reads the verdict calls it too. Output and beeps do not while
// the look holds the console.
void settle_look();
// Before a request is told (its trace step prints): with a look running,
// the request's preamble goes out now and the look runs on under it.
void request_coming();

// Request 0: 1 when the status is 0 or 1; 0 for any other status or none.
int download_base_house_code(int house);

// Request 1; nothing is read: await_direct_reply follows.
void send_direct_command(int function, int house, UnitMask units, int level);

// The reply to request 1. 0 when a sync did not come, -1 when a byte did
// not come. Without wait_for_echo: the status byte 0..255, not judged.
// With it, the reply timeout becomes kEchoTimeout and stays so, and the
// report frame the box echoes gives 1 when its checksum matches, 0 when
// not. A test run gives 1 either way.
int await_direct_reply(int wait_for_echo);

// Request 3: the record built from the fields (or given) into slot. The
// status byte 0..255 as read_reply_status reads it (1 is success, the
// callers' rule), or -1.
int download_timer_event(int slot, int mode, int days, int hour, int minute,
                         UnitMask units, int house, int level, int function);
int download_timer_event(int slot, const TimerEvent& event);

}  // namespace x10
