// A request as the box reads it: after two or more 0xFF, a code 0..5 and
// that code's data bytes. Byte by byte, with no clock: a caller that drops
// a request gone quiet keeps its own time.
#pragma once

#include <cstdint>

#include "wire/protocol.h"

namespace wire {

class RequestReader {
 public:
  enum Step {
    kTaken,        // a preamble or data byte
    kBegun,        // a request's code, its data to follow
    kComplete,     // a whole request, in request()
    kStray,        // a byte outside a request, after fewer than two 0xFF
    kUnknownCode,  // a code other than 0..5 after a preamble
  };
  Step feed(uint8_t byte);
  // The request being read, or the last one read.
  const Request& request() const { return request_; }
  bool in_data() const { return in_data_; }
  // 0xFF bytes before the request's code (counted up to 1000).
  int preamble() const { return preamble_; }
  // After kStray or kUnknownCode: the 0xFF bytes just before that byte.
  int run() const { return run_; }
  // Drops a request under way; the next one needs a preamble of its own.
  void drop();

 private:
  Request request_;
  bool in_data_ = false;
  int ff_run_ = 0;
  int preamble_ = 0;
  int run_ = 0;
};

}  // namespace wire
