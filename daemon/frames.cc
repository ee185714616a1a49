#include "daemon/frames.h"

#include "sim/box_protocol.h"

namespace cp290d {

namespace {

constexpr int kMinPreamble = 2;
constexpr int kDataLength[6] = {1, 5, 4, 11, 0, 0};
constexpr size_t kReadClockReply = 6;  // status, minutes, hours, day, house, checksum

}  // namespace

int request_data_length(uint8_t code) { return code <= 5 ? kDataLength[code] : -1; }

std::vector<uint8_t> Request::frame() const {
  std::vector<uint8_t> bytes(kPreambleLength, 0xFF);
  bytes.push_back(code);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

bool RequestReader::feed(uint8_t byte, int64_t now_ms) {
  last_ms_ = now_ms;
  if (in_data_) {
    request_.data.push_back(byte);
    if (request_.data.size() < need_) return false;
    in_data_ = false;
    return true;
  }
  if (byte == 0xFF) {
    if (ff_run_ < 1000) ++ff_run_;  // only "two or more" matters
    return false;
  }
  int length = request_data_length(byte);
  if (ff_run_ >= kMinPreamble && length >= 0) {
    ff_run_ = 0;
    request_.code = byte;
    request_.data.clear();
    need_ = size_t(length);
    in_data_ = need_ > 0;
    return !in_data_;
  }
  noise_ += ff_run_ + 1;
  ff_run_ = 0;
  return false;
}

bool RequestReader::expire(int64_t now_ms, int timeout_ms) {
  if (!in_data_ || now_ms - last_ms_ < timeout_ms) return false;
  noise_ += int(request_.data.size()) + 1;
  reset();
  return true;
}

int RequestReader::take_noise() {
  int n = noise_;
  noise_ = 0;
  return n;
}

void RequestReader::reset() {
  in_data_ = false;
  ff_run_ = 0;
  need_ = 0;
  request_.data.clear();
}

Report decode_report(const uint8_t* body) {
  Report r;
  r.house = cp290sim::house_index(body[1]);
  r.function = body[1] & 0x0F;
  r.units = uint16_t(body[3] << 8 | body[2]);
  r.checksum_ok = cp290sim::sum_bytes(body + 1, 4) == body[5];
  return r;
}

bool plausible_clock(const std::vector<uint8_t>& reply) {
  return reply.size() >= 4 && reply[1] <= 59 && reply[2] <= 23 &&
         cp290sim::day_index(reply[3]) >= 0;
}

void BoxReader::expect_reply(uint8_t code) {
  awaiting_reply_ = true;
  code_ = code;
  reply_.clear();
  slot_ = 0;
  slot_left_ = 0;
  table_done_ = false;
  // A report already under way is read to its end; the reply's own sync
  // follows it.
  if (frame_ == Frame::reply) frame_ = Frame::none;
}

void BoxReader::expect_nothing() {
  awaiting_reply_ = false;
  if (frame_ == Frame::reply) frame_ = Frame::none;
}

bool BoxReader::take_reply_byte(uint8_t byte) {
  reply_.push_back(byte);
  if (code_ != 5) return reply_.size() >= (code_ == 4 ? kReadClockReply : 1);
  if (reply_.size() == 1) return false;  // the status byte
  if (table_done_) return true;          // the end checksum
  if (slot_left_ > 0) {
    --slot_left_;
  } else if (byte != 0xFF) {
    slot_left_ = kRecordSize - 1;  // a used slot: seven more record bytes
  }
  if (slot_left_ == 0 && ++slot_ == kSlotCount) table_done_ = true;
  return false;
}

BoxReader::Event BoxReader::feed(uint8_t byte) {
  if (frame_ == Frame::none) {
    // As the programs find it: six 0xFF in a row, and the next byte begins
    // the frame whatever it is.
    if (byte != 0xFF) {
      ff_run_ = 0;
      return kNothing;
    }
    if (++ff_run_ < kSyncLength) return kNothing;
    ff_run_ = 0;
    frame_ = awaiting_reply_ ? Frame::reply : Frame::report;
    body_size_ = 0;
    return kNothing;
  }
  if (frame_ == Frame::reply) {
    if (!take_reply_byte(byte)) return kNothing;
    frame_ = Frame::none;
    if (code_ == 4 && !plausible_clock(reply_)) {
      report_ = decode_report(reply_.data());
      reply_.clear();
      return kReportDone;
    }
    awaiting_reply_ = false;
    return kReplyDone;
  }
  body_[body_size_++] = byte;
  if (body_size_ < kReportLength) return kNothing;
  frame_ = Frame::none;
  report_ = decode_report(body_);
  return kReportDone;
}

}  // namespace cp290d
