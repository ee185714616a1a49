#include "daemon/frames.h"

#include "wire/names.h"
#include "wire/records.h"

namespace cp290d {

bool ClientRequestReader::feed(uint8_t byte, int64_t now_ms) {
  last_ms_ = now_ms;
  switch (reader_.feed(byte)) {
    case wire::RequestReader::kComplete: return true;
    case wire::RequestReader::kStray:
    case wire::RequestReader::kUnknownCode:
      noise_ += reader_.run() + 1;
      return false;
    default: return false;
  }
}

bool ClientRequestReader::expire(int64_t now_ms, int timeout_ms) {
  if (!reader_.in_data() || now_ms - last_ms_ < timeout_ms) return false;
  noise_ += int(reader_.request().data.size()) + 1;
  reader_.drop();
  return true;
}

int ClientRequestReader::take_noise() {
  int n = noise_;
  noise_ = 0;
  return n;
}

bool plausible_clock(const std::vector<uint8_t>& reply) {
  return reply.size() > size_t(wire::kClockDay) &&
         reply[wire::kClockMinutes] <= 59 && reply[wire::kClockHours] <= 23 &&
         wire::day_index(reply[wire::kClockDay]) >= 0;
}

void BoxReader::expect_reply(uint8_t code, int clock_wait_ms) {
  awaiting_reply_ = true;
  code_ = code;
  clock_wait_ms_ = clock_wait_ms;
  reply_.clear();
  status_pending_ = false;
  clock_pending_ = false;
  clock_reports_ = 0;
  reports_in_wait_ = 0;
  table_ = wire::TableReplyFollower();
  // A report already under way, its sync too, is read to its end; the
  // reply's own sync follows it.
  if (frame_ == Frame::reply) frame_ = Frame::none;
  report_sync_ = frame_ == Frame::none && ff_run_ > 0;
}

void BoxReader::expect_nothing() {
  awaiting_reply_ = false;
  status_pending_ = false;
  clock_pending_ = false;
  if (frame_ == Frame::reply) frame_ = Frame::none;
}

bool BoxReader::take_reply_byte(uint8_t byte) {
  reply_.push_back(byte);
  if (code_ != wire::kUploadEventTable)
    return reply_.size() >=
           (code_ == wire::kReadClock ? size_t(wire::kClockReplyLength) : 1);
  if (reply_.size() == 1) return false;  // the status byte
  return table_.take(byte) == wire::TableReplyFollower::kChecksum;
}

BoxReader::Event BoxReader::between(uint8_t byte) {
  // As the programs find it: six 0xFF in a row, and the next byte begins
  // the frame whatever it is.
  if (byte != 0xFF) {
    ff_run_ = 0;
    report_sync_ = false;
    return kNothing;
  }
  if (++ff_run_ < wire::kSyncLength) return kNothing;
  ff_run_ = 0;
  frame_ = awaiting_reply_ && !report_sync_ ? Frame::reply : Frame::report;
  report_sync_ = false;
  body_size_ = 0;
  return kNothing;
}

BoxReader::Event BoxReader::report_byte(uint8_t byte) {
  body_[body_size_++] = byte;
  if (body_size_ < wire::kReportLength) return kNothing;
  frame_ = Frame::none;
  report_ = wire::decode_report(body_);
  return kReportDone;
}

BoxReader::Event BoxReader::expire(int64_t now_ms) {
  if (due_ms() < 0 || now_ms < due_ms()) return kNothing;
  status_pending_ = false;
  clock_pending_ = false;
  frame_ = Frame::none;
  awaiting_reply_ = false;
  byte_after_ = false;
  return kReplyDone;
}

BoxReader::Event BoxReader::feed(uint8_t byte, int64_t now_ms) {
  byte_after_ = false;
  if (clock_pending_ && byte == 0xFF) {
    // A frame behind the clock that held none: that one was a report.
    clock_pending_ = false;
    ++clock_reports_;
    report_ = wire::decode_report(reply_.data());
    reply_.clear();
    between(byte);
    byte_after_ = true;
    return kReportDone;
  }
  if (status_pending_) {
    status_pending_ = false;
    if (byte == 0xFF || now_ms - status_ms_ >= kStatusFollowMs) {
      // The status stands; the byte begins what follows.
      frame_ = Frame::none;
      awaiting_reply_ = false;
      between(byte);
      byte_after_ = true;
      return kReplyDone;
    }
    // The status was a report's first byte.
    frame_ = Frame::report;
    body_[0] = reply_[0];
    body_size_ = 1;
    reply_.clear();
    report_byte(byte);
    return kNothing;
  }
  if (frame_ == Frame::none) return between(byte);
  if (frame_ == Frame::report) {
    Event event = report_byte(byte);
    // The report came where the reply was awaited; too many, and the
    // programs give the reply up.
    if (event == kReportDone && awaiting_reply_ && code_ != wire::kReadClock &&
        code_ != wire::kUploadEventTable &&
        ++reports_in_wait_ > kReportsInStatusWait)
      awaiting_reply_ = false;
    return event;
  }
  if (!take_reply_byte(byte)) return kNothing;
  if (code_ != wire::kReadClock && code_ != wire::kUploadEventTable) {
    status_pending_ = true;
    status_ms_ = now_ms;
    return kNothing;
  }
  frame_ = Frame::none;
  if (code_ == wire::kReadClock && !plausible_clock(reply_)) {
    if (clock_reports_ == 0) {
      // The clock, unless a frame comes behind it.
      clock_pending_ = true;
      status_ms_ = now_ms;
      return kNothing;
    }
    // Two that hold no clock: which was the reply cannot be told.
    report_ = wire::decode_report(reply_.data());
    reply_.clear();
    awaiting_reply_ = false;
    return kReportDone;
  }
  awaiting_reply_ = false;
  return kReplyDone;
}

}  // namespace cp290d
