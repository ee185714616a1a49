#include "tests/support/scripted_peer.h"

#include <utility>

#include "pc/pc.h"

namespace x10test {

int request_data_length(uint8_t code) {
  static constexpr int kLengths[] = {1, 5, 4, 11, 0, 0};
  return code < 6 ? kLengths[code] : -1;
}

int64_t ScriptedPeer::now() const {
  return clock_ ? clock_->monotonic_ms() : pc::monotonic_ms();
}

void ScriptedPeer::send(std::vector<uint8_t> bytes, int64_t delay_ms,
                        int64_t gap_ms) {
  int64_t at = now();
  if (!queue_.empty() && queue_.back().due_ms > at) at = queue_.back().due_ms;
  at += delay_ms;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) at += gap_ms;
    queue_.push_back(Scheduled{bytes[i], at});
  }
}

void ScriptedPeer::on_receive(
    std::function<void(ScriptedPeer&, uint8_t)> responder) {
  responder_ = std::move(responder);
}

void ScriptedPeer::reply_to_requests(Answer answer, int64_t delay_ms) {
  answer_ = std::move(answer);
  answer_delay_ms_ = delay_ms;
}

void ScriptedPeer::on_byte(uint8_t byte, int64_t /*now_ms*/) {
  received_.push_back(byte);
  if (answer_) parse_request_byte(byte);
  if (responder_) responder_(*this, byte);
}

void ScriptedPeer::parse_request_byte(uint8_t byte) {
  if (!frame_.empty()) {
    frame_.push_back(byte);
    if (frame_.size() < frame_length_) return;
  } else if (byte == 0xFF) {
    ++preamble_run_;
    return;
  } else if (preamble_run_ >= 16 && request_data_length(byte) >= 0) {
    frame_.push_back(byte);
    frame_length_ = 1 + static_cast<std::size_t>(request_data_length(byte));
    preamble_run_ = 0;
    if (frame_.size() < frame_length_) return;
  } else {
    preamble_run_ = 0;
    return;
  }
  std::vector<uint8_t> frame;
  frame.swap(frame_);
  requests_.push_back(frame);
  send(answer_(frame), answer_delay_ms_);
}

int64_t ScriptedPeer::next_byte_ms() {
  return queue_.empty() ? -1 : queue_.front().due_ms;
}

int ScriptedPeer::take_byte(int64_t now_ms) {
  if (queue_.empty() || queue_.front().due_ms > now_ms) return -1;
  uint8_t byte = queue_.front().byte;
  queue_.pop_front();
  return byte;
}

void ScriptedPeer::on_settings(const pc::LineSettings& settings) {
  line_settings_ = settings;
  ++line_settings_count_;
}

void ScriptedPeer::on_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace x10test
