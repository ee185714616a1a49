// An in-process far side for a COM port in tests: records the bytes the PC
// sends, sends scripted bytes at chosen times on the machine's clock, and can
// answer CP290-style requests as they arrive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "pc/machine.h"
#include "tests/support/peer_line.h"

namespace x10test {

class ScriptedPeer : public pc::Peer {
 public:
  // The clock that send() counts from; the current machine's when null.
  explicit ScriptedPeer(pc::Clock* clock = nullptr) : clock_(clock) {}

  // Bytes the PC sent, in order.
  const std::vector<uint8_t>& received() const { return received_; }
  void clear_received() { received_.clear(); }

  // Queues bytes for the PC: the first delay_ms after now (or after the last
  // byte still queued), the others gap_ms apart.
  void send(std::vector<uint8_t> bytes, int64_t delay_ms = 0,
            int64_t gap_ms = 0);
  // Bytes queued and not yet taken by the PC.
  std::size_t pending() const { return queue_.size(); }

  // Called for each byte from the PC, after it is recorded; may call send.
  void on_receive(std::function<void(ScriptedPeer&, uint8_t)> responder);

  // Recognises requests in the bytes from the PC: at least 16 bytes 0xFF,
  // then a request code 0..5 and its data (1, 5, 4, 11, 0 and 0 bytes). The
  // answer gets the code and its data (no preamble); what it returns is
  // queued, delay_ms after the request's last byte.
  using Answer =
      std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
  void reply_to_requests(Answer answer, int64_t delay_ms = 0);
  // Requests recognised so far (code and data each).
  const std::vector<std::vector<uint8_t>>& requests() const {
    return requests_;
  }

  // What the PC programmed on the UART.
  const pc::LineSettings& line_settings() const { return line_settings_; }
  int line_settings_applied() const { return line_settings_count_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

  // pc::Peer
  void on_byte(uint8_t byte, int64_t now_ms) override;
  int64_t next_byte_ms() override;
  int take_byte(int64_t now_ms) override;
  void on_settings(const pc::LineSettings& settings) override;
  void on_modem_control(bool dtr, bool rts) override;

 private:
  struct Scheduled {
    uint8_t byte;
    int64_t due_ms;
  };
  int64_t now() const;
  void parse_request_byte(uint8_t byte);

  pc::Clock* clock_;
  std::vector<uint8_t> received_;
  std::deque<Scheduled> queue_;
  std::function<void(ScriptedPeer&, uint8_t)> responder_;
  Answer answer_;
  int64_t answer_delay_ms_ = 0;
  std::vector<std::vector<uint8_t>> requests_;
  int preamble_run_ = 0;
  std::vector<uint8_t> frame_;  // code and data so far; empty between frames
  std::size_t frame_length_ = 0;
  pc::LineSettings line_settings_;
  int line_settings_count_ = 0;
  bool dtr_ = false, rts_ = false;
};

// Data bytes after the request code, per code 0..5; -1 for other codes.
int request_data_length(uint8_t code);

}  // namespace x10test
