// A stand-in PC for the fuzz targets: a virtual clock, captured output, no
// standard input, and on COM1 a box that answers with the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/machine.h"
#include "tests/support/peer_line.h"

namespace x10fuzz {

// Hands the PC the given bytes, one a millisecond, from the first byte the
// PC sends; then silence.
class BytePeer : public pc::Peer {
 public:
  BytePeer(const uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  void on_byte(uint8_t, int64_t now_ms) override {
    if (start_ms_ < 0) start_ms_ = now_ms;
  }
  int64_t next_byte_ms() override {
    if (start_ms_ < 0 || next_ >= bytes_.size()) return -1;
    return start_ms_ + int64_t(next_);
  }
  int take_byte(int64_t now_ms) override {
    int64_t due = next_byte_ms();
    if (due < 0 || due > now_ms) return -1;
    return bytes_[next_++];
  }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t next_ = 0;
  int64_t start_ms_ = -1;
};

struct FuzzPc {
  FuzzPc(const uint8_t* data, std::size_t size);
  BytePeer peer;
  pc::Machine machine;
  pc::MachineScope scope;
};

}  // namespace x10fuzz
