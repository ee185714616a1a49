/*
 * Steps through preamble, code and data one byte at a time, keeping its place between calls.
 */
#include "wire/request_reader.h"

namespace wire {

RequestReader::Step RequestReader::feed(uint8_t byte) {
  // Tested first, so that 0xFF inside data is not counted as preamble.
  if (in_data_) {
    request_.data.push_back(byte);
    if (request_.data.size() < std::size_t(request_data_length(request_.code)))
      return kTaken;
    in_data_ = false;
    return kComplete;
  }
  if (byte == 0xFF) {
    if (ff_run_ < 1000) ++ff_run_;  // only "two or more" matters
    return kTaken;
  }
  run_ = ff_run_;
  // Any other byte ends the run, even a stray or unknown code.
  ff_run_ = 0;
  if (run_ < kMinPreamble) return kStray;
  if (request_data_length(byte) < 0) return kUnknownCode;
  preamble_ = run_;
  request_.code = byte;
  request_.data.clear();
  in_data_ = request_data_length(byte) > 0;
  return in_data_ ? kBegun : kComplete;
}

void RequestReader::drop() {
  in_data_ = false;
  ff_run_ = 0;
  request_.data.clear();
}

}  // namespace wire
