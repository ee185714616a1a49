// The box's frames as the daemon reads them, with no I/O: whole requests
// out of a client's bytes, the end of each reply from its request code (the
// event table's from its slot bytes), and report frames the box sends on
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cp290d {

constexpr int kPreambleLength = 16;
constexpr int kSyncLength = 6;
constexpr int kReportLength = 6;  // after the sync
constexpr int kSlotCount = 128;
constexpr int kRecordSize = 8;

// How long bytes take on the box's line: 600 baud, 10 bits a byte.
inline int64_t line_ms(size_t bytes) { return int64_t(bytes) * 1000 / 60; }

// Data bytes after request code 0..5; -1 for any other code.
int request_data_length(uint8_t code);
// How long a request with code 0..5 takes to reach the box.
inline int64_t request_ms(uint8_t code) {
  return line_ms(size_t(kPreambleLength + 1 + request_data_length(code)));
}

struct Request {
  uint8_t code = 0;
  std::vector<uint8_t> data;
  // Sixteen 0xFF, the code and the data, as the box is sent it.
  std::vector<uint8_t> frame() const;
};

// One client's requests. The box takes a request after two or more 0xFF,
// so the reader does too; bytes outside a request are counted as noise.
class RequestReader {
 public:
  // True when byte completes a request, then held in request().
  bool feed(uint8_t byte, int64_t now_ms);
  // Drops a request cut short: true when one was quiet for timeout_ms.
  bool expire(int64_t now_ms, int timeout_ms);
  bool partial() const { return in_data_; }
  int64_t last_byte_ms() const { return last_ms_; }
  const Request& request() const { return request_; }
  // Stray bytes since the last call.
  int take_noise();
  int noise() const { return noise_; }
  void reset();

 private:
  Request request_;
  bool in_data_ = false;
  int ff_run_ = 0;
  size_t need_ = 0;
  int noise_ = 0;
  int64_t last_ms_ = 0;
};

// A report frame's meaning: house index, function code, units.
struct Report {
  int house = 0;
  int function = 0;
  uint16_t units = 0;
  bool checksum_ok = false;
};

// The body of a report frame (six bytes after its sync).
Report decode_report(const uint8_t* body);

// Whether a read-clock reply (status, minutes, hours, day, ...) holds a
// clock: hours 0..23, minutes 0..59, one day bit.
bool plausible_clock(const std::vector<uint8_t>& reply);

// The box's bytes: the reply to the request on the line, else report frames.
// A frame in a read clock's wait that holds no clock is a report that came
// first (a timer event's), and the reply is still awaited.
class BoxReader {
 public:
  enum Event {
    kNothing,      // byte taken, nothing complete
    kReplyDone,    // the reply to the request on the line is complete
    kReportDone,   // a report frame is complete, in report()
  };
  // A request with this code went out; what comes next is its reply.
  void expect_reply(uint8_t code);
  // No reply expected; a half-read one is dropped.
  void expect_nothing();
  bool reply_expected() const { return awaiting_reply_; }
  // True while the bytes of a report frame are coming in.
  bool reading_report() const { return frame_ == Frame::report; }
  // True unless a frame or its sync is under way.
  bool between_frames() const { return frame_ == Frame::none && ff_run_ == 0; }
  Event feed(uint8_t byte);
  // The reply read so far after its sync: status byte, then the data.
  const std::vector<uint8_t>& reply() const { return reply_; }
  const Report& report() const { return report_; }

 private:
  bool take_reply_byte(uint8_t byte);  // true when the reply is complete

  bool awaiting_reply_ = false;
  uint8_t code_ = 0;
  int ff_run_ = 0;
  enum class Frame { none, reply, report } frame_ = Frame::none;
  std::vector<uint8_t> reply_;
  // Event table: the slot being read and the bytes of it still to come.
  int slot_ = 0;
  int slot_left_ = 0;
  bool table_done_ = false;
  uint8_t body_[kReportLength] = {};
  int body_size_ = 0;
  Report report_;
};

}  // namespace cp290d
