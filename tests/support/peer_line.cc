#include "tests/support/peer_line.h"

#include "pc/clocks.h"

namespace pc {
namespace {

class PeerLine : public HostLine {
 public:
  PeerLine(Peer& peer, Clock& clock) : peer_(peer), clock_(clock) {}
  bool open(std::string&) override {
    open_ = true;
    return true;
  }
  void close() override { open_ = false; }
  void apply(const LineSettings& settings) override {
    peer_.on_settings(settings);
  }
  void set_modem_control(bool dtr, bool rts) override {
    peer_.on_modem_control(dtr, rts);
  }
  uint8_t modem_status() override { return kMsrCts | kMsrDsr | kMsrDcd; }
  void transmit(uint8_t byte) override {
    if (open_) peer_.on_byte(byte, clock_.monotonic_ms());
  }
  int receive() override {
    return open_ ? peer_.take_byte(clock_.monotonic_ms()) : -1;
  }
  int64_t next_receive_ms() const override {
    return open_ ? peer_.next_byte_ms() : -1;
  }
  bool gone() const override { return open_ && peer_.gone(); }

 private:
  Peer& peer_;
  Clock& clock_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<HostLine> make_peer_line(Peer& peer, Clock& clock) {
  return std::make_unique<PeerLine>(peer, clock);
}

}  // namespace pc
