// The box's frames as the daemon reads them, with no I/O: whole requests
// out of a client's bytes, the end of each reply from its request code (the
// event table's from its slot bytes), and report frames the box sends on
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/protocol.h"
#include "wire/request_reader.h"
#include "wire/table_reply.h"

namespace cp290d {

// cp290d's names for the wire's requests and reports.
using Request = wire::Request;
using Report = wire::Report;

// One client's requests, read as the box reads them (wire::RequestReader
// does), with the time a cut request has been quiet; bytes outside a
// request are counted as noise.
class ClientRequestReader {
 public:
  // True when byte completes a request, then held in request().
  bool feed(uint8_t byte, int64_t now_ms);
  // Drops a request cut short: true when one was quiet for timeout_ms.
  bool expire(int64_t now_ms, int timeout_ms);
  bool partial() const { return reader_.in_data(); }
  int64_t last_byte_ms() const { return last_ms_; }
  const Request& request() const { return reader_.request(); }
  // Stray bytes since the last call.
  int take_noise();
  int noise() const { return noise_; }
  void reset() { reader_.drop(); }

 private:
  wire::RequestReader reader_;
  int noise_ = 0;
  int64_t last_ms_ = 0;
};

// A status is the last byte of its frame: a byte other than 0xFF that
// follows within two byte times shows that it was a report's first byte,
// as the programs read it. After more reports than this in one wait, the
// reply is given up, as they give it up.
constexpr int64_t kStatusFollowMs = 35;
constexpr int kReportsInStatusWait = 2;

// Whether a read-clock reply (status, minutes, hours, day, ...) holds a
// clock: hours 0..23, minutes 0..59, one day bit.
bool plausible_clock(const std::vector<uint8_t>& reply);

// The box's bytes: the reply to the request on the line, else report frames.
// A reply begins with a sync that begins after its request went out; a
// frame that began before is a report. A status-only reply stands once no
// byte of a report has followed it (kStatusFollowMs). A read clock's reply
// is the clock whatever it holds, as the programs read it; one that holds
// no clock waits up to the reply timeout for a frame behind it: if one
// comes, the first was a report sent in the reply's place (a timer
// event's), and the clock is read from the next.
class BoxReader {
 public:
  enum Event {
    kNothing,     // byte taken, nothing complete
    kReplyDone,   // the reply to the request on the line is complete
    kReportDone,  // a report frame is complete, in report()
  };
  // A request with this code went out; what comes next is its reply.
  // clock_wait_ms: how long a clock reply that holds no clock waits for a
  // frame behind it.
  void expect_reply(uint8_t code, int clock_wait_ms = 3000);
  // No reply expected; a half-read one is dropped.
  void expect_nothing();
  bool reply_expected() const { return awaiting_reply_; }
  // True while the bytes of a report frame, or its sync, are coming in.
  bool reading_report() const {
    return frame_ == Frame::report || report_sync_;
  }
  // True unless a frame or its sync is under way.
  bool between_frames() const { return frame_ == Frame::none && ff_run_ == 0; }
  Event feed(uint8_t byte, int64_t now_ms);
  // The status read last stands when no byte has followed it in time, and
  // so does a clock that holds none.
  Event expire(int64_t now_ms);
  // When expire has a reply to decide; -1 for none.
  int64_t due_ms() const {
    return status_pending_  ? status_ms_ + kStatusFollowMs
           : clock_pending_ ? status_ms_ + clock_wait_ms_
                            : -1;
  }
  // The byte that gave the last event is not the frame's: it begins what
  // follows.
  bool byte_after() const { return byte_after_; }
  // The reply read so far after its sync: status byte, then the data.
  const std::vector<uint8_t>& reply() const { return reply_; }
  const Report& report() const { return report_; }

 private:
  bool take_reply_byte(uint8_t byte);  // true when the reply is complete
  Event between(uint8_t byte);         // a byte outside any frame
  Event report_byte(uint8_t byte);

  bool awaiting_reply_ = false;
  uint8_t code_ = 0;
  int ff_run_ = 0;
  bool report_sync_ = false;  // the sync under way began before the request
  enum class Frame { none, reply, report } frame_ = Frame::none;
  std::vector<uint8_t> reply_;
  bool status_pending_ = false;
  bool clock_pending_ = false;  // a clock reply that holds no clock
  int clock_reports_ = 0;       // such replies that were reports
  int clock_wait_ms_ = 3000;
  int64_t status_ms_ = 0;
  int reports_in_wait_ = 0;
  bool byte_after_ = false;
  // Event table: the slot being read and the bytes of it still to come.
  wire::TableReplyFollower table_;  // an event table's reply
  uint8_t body_[wire::kReportLength] = {};
  int body_size_ = 0;
  Report report_;
};

}  // namespace cp290d
