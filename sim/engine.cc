#include "sim/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cp290sim {

namespace {

constexpr int64_t kByteUs = 1000000 / kBytesPerSecond;
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMinutes = 1440;
constexpr int64_t kWeekMs = 7 * kDayMinutes * kMinuteMs;
// A report forced into a reply's wait comes this long before the reply.
constexpr int64_t kReportMidLeadUs = 200000;
// Enough to catch up a week at a time; older minutes are skipped.
constexpr int64_t kMaxCatchUpMinutes = 7 * kDayMinutes;
constexpr size_t kMaxQueuedBytes = 1 << 20;
// The report a fault puts in a reply's wait: house A unit 1 on.
const uint8_t kHouseAUnit1On = house_function(house_byte(0), kOn);

// Rounds toward minus infinity, where C++ division rounds toward zero: floor_div(-1, 60000) is -1,
// not 0. Box time can be negative: Monday 00:00 of the first week is 0, and a paced set-clock
// request may anchor the clock slightly ahead of the caller's time.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

std::string hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string hhmm(int hours, int minutes) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
  return text;
}

std::string status_text(uint8_t status) {
  return "status " + (status == kStatusAccepted ? std::string("1")
                      : status == kStatusRejected
                          ? std::string("0xFE (rejected)")
                          : hex(status));
}

// Scatters nearby inputs, such as consecutive days, over the 32-bit range. It keeps no state, so
// the same input gives the same result on every run.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
  // The speed is a divisor in run_minute and next_timer_ms, so it must stay above 0.
  if (options_.speed <= 0) options_.speed = 1.0;
}

void Engine::set_log(std::function<void(const std::string&)> log) {
  log_ = std::move(log);
}

// Box time is worked out from an anchor pair, not counted up: clock_box_ms_ is the box time at
// real time clock_real_us_. At speed 60, one real second after the anchor adds 60000 box
// milliseconds, one minute.
int64_t Engine::box_ms(int64_t now_us) const {
  double elapsed_ms = double(now_us - clock_real_us_) / 1000.0;
  return clock_box_ms_ + int64_t(elapsed_ms * options_.speed);
}

ClockTime Engine::clock_at_us(int64_t now_us) const {
  int64_t in_week = floor_mod(box_ms(now_us), kWeekMs);
  return clock_from_week_seconds(in_week / 1000);
}

// Seconds count from Monday 00:00 and must stay within one week: 113400 is one day (86400) plus
// 27000, so Tuesday 07:30:00.
ClockTime clock_from_week_seconds(int64_t seconds) {
  ClockTime t;
  t.day_bit = uint8_t(1u << (seconds / 86400));
  t.hours = int(seconds % 86400 / 3600);
  t.minutes = int(seconds % 3600 / 60);
  t.seconds = int(seconds % 60);
  return t;
}

ClockTime Engine::clock(int64_t now_ms) const {
  return clock_at_us(now_ms * 1000);
}

void Engine::set_clock(int64_t now_ms, const ClockTime& time) {
  int64_t now_us = now_ms * 1000;
  int day = std::max(0, day_index(time.day_bit));
  // Keeps the current week, so the day number that feeds security_minute does not fall back to the
  // first week. It reads the old anchor through box_ms and so must come before the anchor is
  // replaced.
  int64_t week_start =
      clock_started_ ? floor_div(box_ms(now_us), kWeekMs) * kWeekMs : 0;
  clock_box_ms_ =
      week_start + ((day * kDayMinutes + time.hours * 60 + time.minutes) * 60 +
                    time.seconds) *
                       1000;
  clock_real_us_ = now_us;
  // The minute the clock is set to does not fire; the next one reached does.
  last_minute_ = floor_div(clock_box_ms_, kMinuteMs);
  clock_started_ = true;
  changed_ = true;
}

bool Engine::take_changed() {
  bool was = changed_;
  changed_ = false;
  return was;
}

void Engine::log(const std::string& line, int64_t at_us) const {
  if (!log_) return;
  ClockTime t = clock_at_us(at_us);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%s %02d:%02d:%02d ",
                day_short_name(day_index(t.day_bit)), t.hours, t.minutes,
                t.seconds);
  log_(prefix + line);
}

void Engine::receive(uint8_t byte, int64_t now_ms) {
  advance(now_ms);
  int64_t now_us = now_ms * 1000;
  // With pacing every byte takes its ten bit times on the line: it has fully
  // arrived one byte time after it was written, and not before one byte time
  // after the previous one, however fast the pty delivered it.
  int64_t arrived =
      options_.pace ? std::max(now_us, rx_done_us_) + kByteUs : now_us;
  rx_done_us_ = arrived;
  last_rx_us_ = now_us;

  switch (reader_.feed(byte)) {
    case RequestReader::kTaken: return;
    case RequestReader::kBegun:
    case RequestReader::kComplete:
      if (noise_count_ > 0) {
        log("ignored " + std::to_string(noise_count_) + " stray bytes",
            arrived);
        noise_count_ = 0;
      }
      if (!reader_.in_data()) handle_request(arrived);
      return;
    case RequestReader::kStray: ++noise_count_; return;
    case RequestReader::kUnknownCode:
      log("unknown request code " + hex(byte) + " ignored", arrived);
      return;
  }
}

void Engine::advance(int64_t now_ms) {
  int64_t now_us = now_ms * 1000;
  if (reader_.in_data() &&
      now_us - last_rx_us_ >= int64_t(options_.request_timeout_ms) * 1000) {
    log("request " + std::to_string(code()) + " cut short after " +
            std::to_string(data().size()) + " of " +
            std::to_string(request_data_length(code())) +
            " data bytes: dropped",
        now_us);
    reader_.drop();
  }
  if (!clock_started_) return;
  int64_t minute = floor_div(box_ms(now_us), kMinuteMs);
  if (minute <= last_minute_) return;
  // Missed minutes run in order, up to a week of them: from last_minute_ 0 to minute 20000, the
  // loop covers 9921 to 20000, which is 10080 minutes.
  int64_t from = std::max(last_minute_ + 1, minute - kMaxCatchUpMinutes + 1);
  last_minute_ = minute;
  for (int64_t m = from; m <= minute; ++m) run_minute(m);
}

// The minute depends only on seed, slot and day, so it stays the same all through a day and
// exactly one minute of the event's hour matches in run_minute. Nothing has to be stored for it.
int Engine::security_minute(int slot, int64_t day_number) const {
  uint32_t x = options_.seed * 0x9E3779B9u ^ uint32_t(slot) * 0x85EBCA6Bu ^
               uint32_t(day_number) * 0xC2B2AE35u;
  return int(mix(x) % 60);
}

void Engine::run_minute(int64_t minute) {
  // Minutes count from Monday 00:00 of the first week: 1905 is day 1, Tuesday, with 465 left over,
  // which is 07:45.
  int64_t day_number = floor_div(minute, kDayMinutes);
  uint8_t day_bit = uint8_t(1u << floor_mod(day_number, 7));
  int of_day = int(floor_mod(minute, kDayMinutes));
  int hours = of_day / 60, minutes = of_day % 60;
  // Reports carry the time the minute began on the caller's clock.
  int64_t at_us =
      clock_real_us_ + int64_t(double(minute * kMinuteMs - clock_box_ms_) *
                               1000.0 / options_.speed);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!memory_.used(slot)) continue;
    auto& rec = memory_.slots[slot];
    const EventRecord event = decode_record(rec.data());
    bool at_time = event.hour == hours && event.minute == minutes;
    bool fire = false, free_after = false;
    switch (event.mode) {
      case kNormal: fire = (event.days & day_bit) && at_time; break;
      case kSecurity:
        fire = (event.days & day_bit) && event.hour == hours &&
               minutes == security_minute(slot, day_number);
        break;
      case kToday:
      case kTomorrow:
        // A one-shot event goes by fire_day. Stored on Monday for tomorrow, it waits with
        // fire_day_seen false, is marked seen when Tuesday's minutes run, and fires at its time.
        // If it has not fired by then, the first minute run on Wednesday finds its day seen and
        // past, and frees the slot.
        if (memory_.fire_day[slot] == day_bit) {
          memory_.fire_day_seen[slot] = true;
          fire = free_after = at_time;
        } else if (memory_.fire_day_seen[slot]) {
          log("timer: slot " + std::to_string(slot) + " " +
                  mode_name(event.mode) + " event expired unfired: slot freed",
              at_us);
          rec.fill(kFree);
          changed_ = true;
        }
        break;
      default: break;
    }
    if (!fire) continue;
    const int function = function_code(event.function);
    const uint8_t house = house_function(event.house, function);
    log("timer: slot " + std::to_string(slot) + " " + mode_name(event.mode) +
            " fires at " + hhmm(hours, minutes),
        at_us);
    execute(house, event.units, function_level(event.function), at_us);
    queue(report_frame(house, event.units), at_us, nullptr);
    log("report sent: house " + std::string(1, house_letter(event.house)) +
            " units " + unit_list(event.units) + " " + function_name(function),
        at_us);
    if (free_after) {
      rec.fill(kFree);
      memory_.fire_day[slot] = 0;
      memory_.fire_day_seen[slot] = false;
      log("timer: slot " + std::to_string(slot) + " freed after firing once",
          at_us);
      changed_ = true;
    }
  }
}

void Engine::execute(uint8_t house_function, uint16_t units, int level,
                     int64_t at_us) {
  int house = house_index(house_function);
  int function = function_code(house_function);
  for (int unit = 1; unit <= 16; ++unit) {
    if (!(units & unit_bit(unit))) continue;
    UnitState& u = units_[house * 16 + unit - 1];
    switch (function) {
      case kOn: u.on = true; break;
      case kOff: u.on = false; break;
      case kFade: u.on = false; break;
      // Dim sets the level outright, while up subtracts from it and stops at 0: up by 9 from 5
      // gives 0.
      case kDim:
        u.on = true;
        u.level = level;
        break;
      case kUp:
        u.on = true;
        u.level = std::max(0, u.level - level);
        break;
      default: break;
    }
  }
  std::string line = "power line: house " +
                     std::string(1, house_letter(house_function)) + " units " +
                     unit_list(units) + " " + function_name(function);
  if (function == kDim || function == kUp)
    line += " level " + std::to_string(level);
  log(line, at_us);
}

std::vector<uint8_t> Engine::report_frame(uint8_t house_function,
                                          uint16_t units) const {
  std::vector<uint8_t> frame(kSyncLength, 0xFF);
  auto body = report_body(house_function, units);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// A null budget means no limit. Otherwise it counts the bytes still allowed across calls, so an
// answer and its report draw on the same cut, and bytes past it are dropped.
void Engine::queue(const std::vector<uint8_t>& bytes, int64_t at_us,
                   int* budget) {
  // A client that floods requests faster than a paced line drains them
  // must not grow the queue without end.
  if (output_.size() + bytes.size() > kMaxQueuedBytes) {
    log("output queue full: " + std::to_string(bytes.size()) +
            " bytes not sent",
        at_us);
    return;
  }
  for (uint8_t b : bytes) {
    if (budget) {
      if (*budget <= 0) return;
      --*budget;
    }
    // No byte is due before the one queued ahead of it, even when run_minute passes a time in the
    // past, so take_output need only look at the front. With pacing each byte also takes one byte
    // time.
    int64_t due = std::max(at_us, last_due_us_) + (options_.pace ? kByteUs : 0);
    last_due_us_ = due;
    output_.push_back({due, b});
  }
}

int Engine::take_output(int64_t now_ms) {
  if (output_.empty() || output_.front().due_us > now_ms * 1000) return -1;
  uint8_t b = output_.front().byte;
  output_.pop_front();
  return b;
}

int64_t Engine::next_output_ms() const {
  if (output_.empty()) return -1;
  // Rounded up, because at 1 ms take_output still holds back a byte due at 1500 microseconds; 2 ms
  // is the first time it is given.
  return (output_.front().due_us + 999) / 1000;
}

int64_t Engine::next_timer_ms() const {
  int64_t next = -1;
  if (reader_.in_data())
    next = (last_rx_us_ + 999) / 1000 + options_.request_timeout_ms;
  bool any_used = false;
  // With no slot used no minute can fire, so the caller is not woken for one. last_minute_ may
  // then lag, but receive calls advance before a download can fill a slot.
  for (int s = 0; s < kSlotCount && !any_used; ++s) any_used = memory_.used(s);
  if (clock_started_ && any_used) {
    int64_t box_next = (last_minute_ + 1) * kMinuteMs;
    double real_us = double(clock_real_us_) +
                     double(box_next - clock_box_ms_) * 1000.0 / options_.speed;
    int64_t ms = int64_t(std::ceil(real_us / 1000.0));
    // Rounding of a fast clock must not give a time that is still short of
    // the minute: the caller would come back at once, again and again.
    while (floor_div(box_ms(ms * 1000), kMinuteMs) <= last_minute_) ++ms;
    next = next < 0 ? ms : std::min(next, ms);
  }
  return next;
}

// ---- Requests --------------------------------------------------------------

void Engine::handle_request(int64_t at_us) {
  int number = ++request_count_;
  std::string frame = "received #" + std::to_string(number) + ": " +
                      std::to_string(reader_.preamble()) + " x FF, " +
                      hex(code()).substr(2);
  for (uint8_t b : data()) frame.append(" ").append(hex(b).substr(2));
  log(frame, at_us);
  std::vector<const Fault*> faults;
  for (const Fault& f : options_.faults)
    if (f.hits(number)) faults.push_back(&f);
  for (const Fault* f : faults) {
    if (f->kind == Fault::kNoReply) {
      log("request " + std::to_string(code()) + " (#" + std::to_string(number) +
              "): lost, not executed, no reply (fault " + fault_text(*f) + ")",
          at_us);
      return;
    }
  }

  std::vector<uint8_t> reply, report;
  switch (code()) {
    case kSetBaseHouseCode: set_base_house(reply, at_us); break;
    case kDirectCommand: direct_command(reply, report, at_us); break;
    case kSetClock: set_clock_request(at_us, reply); break;
    case kDownloadTimerEvent: download_event(at_us, reply); break;
    case kReadClock: read_clock(at_us, reply); break;
    default: upload_table(reply, at_us); break;
  }
  Answer answer = answer_faults(faults, number, reply, report, at_us);
  send_answer(answer, reply, report, at_us);
}

Engine::Answer Engine::answer_faults(const std::vector<const Fault*>& faults,
                                     int number, std::vector<uint8_t>& reply,
                                     std::vector<uint8_t>& report,
                                     int64_t at_us) {
  Answer a;
  a.at_us = at_us + int64_t(options_.reply_delay_ms) * 1000;
  for (const Fault* f : faults) {
    std::string what =
        "fault on request #" + std::to_string(number) + ": " + fault_text(*f);
    switch (f->kind) {
      case Fault::kStatus: reply[0] = uint8_t(f->value); break;
      case Fault::kBadChecksum:
        if (code() == kReadClock || code() == kUploadEventTable)
          ++reply.back();
        else if (!report.empty())
          ++report.back();
        else
          what += " (this reply has no checksum)";
        break;
      case Fault::kDelay: a.at_us += int64_t(f->value) * 1000; break;
      case Fault::kCut: a.budget = f->value; break;
      case Fault::kNoise: {
        uint32_t x = options_.seed + uint32_t(number) * 7919u;
        for (int i = 0; i < f->value; ++i)
          a.noise.push_back(uint8_t(mix(x + uint32_t(i)) % 255));
        break;
      }
      case Fault::kReportMid: a.report_mid = true; break;
      case Fault::kReportOnly: a.report_only = true; break;
      case Fault::kReportFirst:
        a.report_first_us = int64_t(f->value) * 1000;
        break;
      case Fault::kReportAfter: a.report_after_ms = f->value; break;
      case Fault::kNoReply: break;
    }
    log(what, at_us);
  }
  return a;
}

void Engine::send_answer(Answer& a, const std::vector<uint8_t>& reply,
                         const std::vector<uint8_t>& report, int64_t at_us) {
  int64_t answer_us = a.at_us;
  if (a.report_only) {
    // The request was executed, but all that comes is a report frame
    // (house A unit 1 on) where its answer should be.
    queue(report_frame(kHouseAUnit1On, unit_bit(1)), answer_us, nullptr);
    log("report sent: house A units 1 on (in place of the answer)", answer_us);
    return;
  }
  if (a.report_mid) {
    // A report as of a timer event (house A unit 1 on) just before the reply.
    queue(report_frame(kHouseAUnit1On, unit_bit(1)), at_us, nullptr);
    log("report sent: house A units 1 on (forced into the reply's wait)",
        at_us);
    answer_us = std::max(answer_us, at_us + kReportMidLeadUs);
  }
  if (a.report_first_us >= 0) {
    // A report where the answer should be, and the answer after it.
    queue(report_frame(kHouseAUnit1On, unit_bit(1)), answer_us, nullptr);
    log("report sent: house A units 1 on (in the answer's place, the answer " +
            std::to_string(a.report_first_us / 1000) + " ms later)",
        answer_us);
    answer_us += a.report_first_us;
  }
  std::vector<uint8_t> answer = std::move(a.noise);
  answer.insert(answer.end(), kSyncLength, 0xFF);
  answer.insert(answer.end(), reply.begin(), reply.end());
  int* cut = a.budget >= 0 ? &a.budget : nullptr;
  queue(answer, answer_us, cut);
  if (a.report_after_ms >= 0) {
    // A report as of a timer event, that long after the answer's last byte.
    int64_t after_us = last_due_us_ + int64_t(a.report_after_ms) * 1000;
    queue(report_frame(kHouseAUnit1On, unit_bit(1)), after_us, nullptr);
    log("report sent: house A units 1 on (" +
            std::to_string(a.report_after_ms) + " ms after the answer)",
        after_us);
  }
  if (!report.empty()) {
    if (cut && a.budget <= 0) {
      log("report not sent (frame cut)", answer_us);
      return;
    }
    int64_t report_us = answer_us + int64_t(options_.report_delay_ms) * 1000;
    bool whole = !cut || a.budget >= int(report.size());
    queue(report, report_us, cut);
    Report sent = decode_report(report.data() + kSyncLength);
    log("report sent: house " +
            std::string(1, house_letter(house_byte(sent.house))) + " units " +
            unit_list(sent.units) + " " + function_name(sent.function) +
            (whole ? "" : " (cut)"),
        report_us);
  }
}

void Engine::set_base_house(std::vector<uint8_t>& reply, int64_t at_us) {
  uint8_t b = data()[0];
  uint8_t status = kStatusAccepted;
  std::string line = "request 0: base house ";
  // A house code fills only the high four bits: 0x60 is house A, while 0x61 is refused and leaves
  // the base house as it was.
  if (b & 0x0F) {
    status = kStatusRejected;
    line += "byte " + hex(b) + " (not a house code)";
  } else {
    line += house_letter(b);
    memory_.base_house = b;
    changed_ = true;
  }
  reply.push_back(status);
  log(line + " -> " + status_text(status), at_us);
}

void Engine::direct_command(std::vector<uint8_t>& reply,
                            std::vector<uint8_t>& report, int64_t at_us) {
  const DirectCommand c = decode_direct_command(data().data());
  const int function = function_code(c.function),
            level = function_level(c.function);
  std::string line = "request 1: direct house " +
                     std::string(1, house_letter(c.house)) + " units " +
                     unit_list(c.units) + " " + function_name(function) +
                     " level " + std::to_string(level);
  // The sum runs over the bytes ahead of the checksum. On a mismatch no unit changes and report
  // stays empty, so handle_request sends none.
  const uint8_t check = sum_bytes(data().data(), kDirectChecksum);
  if (check != data()[kDirectChecksum]) {
    reply.push_back(kStatusRejected);
    log(line + " checksum " + hex(data()[kDirectChecksum]) + " expected " +
            hex(check) + " -> " + status_text(kStatusRejected),
        at_us);
    return;
  }
  reply.push_back(kStatusAccepted);
  log(line + " -> " + status_text(kStatusAccepted), at_us);
  const uint8_t house = house_function(c.house, function);
  execute(house, c.units, level, at_us);
  report = report_frame(house, c.units);
}

void Engine::set_clock_request(int64_t at_us, std::vector<uint8_t>& reply) {
  int minutes = data()[kSetClockMinutes], hours = data()[kSetClockHours];
  uint8_t day = data()[kSetClockDay];
  std::string line =
      "request 2: set clock " + hhmm(hours, minutes) + " day " +
      (day_index(day) >= 0 ? day_short_name(day_index(day)) : hex(day));
  uint8_t status = kStatusAccepted;
  const uint8_t check = sum_bytes(data().data(), kSetClockChecksum);
  if (check != data()[kSetClockChecksum]) {
    status = kStatusRejected;
    line += " checksum " + hex(data()[kSetClockChecksum]) + " expected " +
            hex(check);
  } else if (minutes > 59 || hours > 23 || day_index(day) < 0) {
    status = kStatusRejected;
    line += " (not a valid time and day)";
  } else {
    ClockTime t;
    t.day_bit = day;
    t.hours = hours;
    t.minutes = minutes;
    set_clock((at_us + 999) / 1000, t);
  }
  reply.push_back(status);
  log(line + " -> " + status_text(status), at_us);
}

void Engine::download_event(int64_t at_us, std::vector<uint8_t>& reply) {
  uint8_t low = data()[kDownloadAddressLow],
          high = data()[kDownloadAddressHigh];
  const uint8_t* rec = data().data() + kDownloadRecord;
  const EventRecord event = decode_record(rec);
  uint8_t check = sum_bytes(rec, kRecordSize);
  int slot = slot_of_address(low, high);
  std::string line = "request 3: slot ";
  uint8_t status = kStatusAccepted;
  // Slots lie 8 bytes apart, so the low byte must be a multiple of 8; 128 slots of 8 bytes end at
  // 0x3FF, so the high byte stops at 3. The slot number is used only past this test.
  if ((low & 7) || high > 3) {
    status = kStatusRejected;
    line += "address " + hex(low) + " " + hex(high) + " (not a slot)";
  } else {
    line += std::to_string(slot);
    if (event.mode == kFree) {
      line += " free";
    } else {
      line += " " + mode_name(event.mode) + " days=" + day_list(event.days) +
              " hour=" + hhmm(event.hour, event.minute) + " house " +
              std::string(1, house_letter(event.house)) + " units " +
              unit_list(event.units) + " " +
              function_name(function_code(event.function)) + " level " +
              std::to_string(function_level(event.function));
    }
    if (check != data()[kDownloadChecksum]) {
      status = kStatusRejected;
      line += " checksum " + hex(data()[kDownloadChecksum]) + " expected " +
              hex(check);
    }
  }
  if (status == kStatusAccepted) {
    // A record whose mode is kFree is stored the same way, which is how a request empties a slot.
    std::copy(rec, rec + kRecordSize, memory_.slots[slot].begin());
    memory_.fire_day[slot] = 0;
    memory_.fire_day_seen[slot] = false;
    if (event.mode == kToday || event.mode == kTomorrow) {
      // One-shot events fire on the day they were stored (today) or the
      // day after (tomorrow), whatever their day mask says.
      ClockTime now = clock_at_us(at_us);
      int today = std::max(0, day_index(now.day_bit));
      // Sunday is 6, so tomorrow wraps to (6 + 1) % 7 = 0, Monday.
      int fire = event.mode == kToday ? today : (today + 1) % 7;
      memory_.fire_day[slot] = uint8_t(1u << fire);
      // Today has already begun, so an event whose time had passed when it was stored still
      // expires at the change of day.
      memory_.fire_day_seen[slot] = event.mode == kToday;
      line += std::string(" (fires ") + day_short_name(fire) + ")";
    }
    changed_ = true;
  }
  reply.push_back(status);
  log(line + " -> " + status_text(status), at_us);
}

void Engine::read_clock(int64_t at_us, std::vector<uint8_t>& reply) {
  ClockTime t = clock_at_us(at_us);
  reply.assign(kClockReplyLength, 0);
  reply[0] = kStatusAccepted;
  reply[kClockMinutes] = uint8_t(t.minutes);
  reply[kClockHours] = uint8_t(t.hours);
  reply[kClockDay] = t.day_bit;
  reply[kClockBaseHouse] = memory_.base_house;
  // Comes last, as the sum is taken from the reply filled in above.
  reply[kClockChecksum] = clock_reply_sum(reply.data());
  log("request 4: read clock -> " +
          std::string(day_short_name(day_index(t.day_bit))) + " " +
          hhmm(t.hours, t.minutes) + " base house " +
          house_letter(memory_.base_house) + ", " +
          status_text(kStatusAccepted),
      at_us);
}

void Engine::upload_table(std::vector<uint8_t>& reply, int64_t at_us) {
  reply.push_back(kStatusAccepted);
  unsigned sum = 0;
  int used = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!memory_.used(slot)) {
      // A free slot is sent as one 0xFF byte, left out of the sum, and a used one as its 8 bytes.
      // With status and checksum the reply is 130 bytes for an empty table and 144 with two slots
      // used.
      reply.push_back(kFree);
      continue;
    }
    ++used;
    for (uint8_t b : memory_.slots[slot]) {
      reply.push_back(b);
      sum += b;
    }
  }
  reply.push_back(uint8_t(sum));
  log("request 5: upload event table, " + std::to_string(used) +
          " slots used -> " + status_text(kStatusAccepted),
      at_us);
}

}  // namespace cp290sim
