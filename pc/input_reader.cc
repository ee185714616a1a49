#include "pc/input_reader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "pc/signals.h"

namespace pc {

namespace {
constexpr std::size_t kReadAhead = 4096;
}

InputReader::~InputReader() { restore(); }

void InputReader::replace(std::string bytes) {
  restore();
  buffer_ = std::move(bytes);
  pos_ = 0;
  replaced_ = true;
  end_ = true;
  terminal_ = 0;
}

int InputReader::take() {
  if (!has_byte()) return -1;
  int c = static_cast<unsigned char>(buffer_[pos_++]);
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  return c;
}

std::size_t InputReader::find_line_end() const {
  std::size_t at = buffer_.find('\n', pos_);
  return at == std::string::npos ? std::string::npos : at - pos_;
}

std::string InputReader::take_bytes(std::size_t count) {
  if (count > buffered()) count = buffered();
  std::string out = buffer_.substr(pos_, count);
  pos_ += count;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > kReadAhead) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  return out;
}

int InputReader::poll_fd() const {
  if (replaced_ || end_ || buffered() >= kReadAhead) return -1;
  return fd_;
}

void InputReader::read_available() {
  if (replaced_ || end_ || buffered() >= kReadAhead) return;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return;
  if (p.revents & POLLNVAL) {
    end_ = true;
    return;
  }
  char chunk[kReadAhead];
  ssize_t n;
  do {
    n = ::read(fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    end_ = true;
  }
}

bool InputReader::is_terminal() {
  if (terminal_ < 0) terminal_ = (!replaced_ && isatty(fd_)) ? 1 : 0;
  return terminal_ == 1;
}

void InputReader::key_mode() {
  if (keys_ || !is_terminal()) return;
  if (tcgetattr(fd_, &original_) != 0) return;
  termios raw = original_;
  // Signals stay on (Control-C is Control-Break) and so does output
  // processing, so that line feeds still start a new line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  restore_slot_ = register_restore(fd_, original_);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    unregister_restore(restore_slot_);
    restore_slot_ = -1;
    return;
  }
  keys_ = true;
}

void InputReader::line_mode() {
  if (!keys_) return;
  tcsetattr(fd_, TCSANOW, &original_);
  unregister_restore(restore_slot_);
  restore_slot_ = -1;
  keys_ = false;
}

}  // namespace pc
