#include "pc/input_reader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "pc/signals.h"

namespace pc {

namespace {
constexpr std::size_t kReadAhead = 4096;

struct KeySequence {
  const char* text;  // after ESC
  char scan_code;
};

// clang-format off
constexpr KeySequence kKeySequences[] = {
    {"[A", 0x48}, {"[B", 0x50}, {"[C", 0x4D}, {"[D", 0x4B}, {"[H", 0x47},
    {"[F", 0x4F}, {"OA", 0x48}, {"OB", 0x50}, {"OC", 0x4D}, {"OD", 0x4B},
    {"OH", 0x47}, {"OF", 0x4F}, {"[1~", 0x47}, {"[2~", 0x52}, {"[3~", 0x53},
    {"[4~", 0x4F}, {"[5~", 0x49}, {"[6~", 0x51}, {"OP", 0x3B}, {"OQ", 0x3C},
    {"OR", 0x3D}, {"OS", 0x3E}, {"[15~", 0x3F}, {"[17~", 0x40}, {"[18~", 0x41},
    {"[19~", 0x42}, {"[20~", 0x43}, {"[21~", 0x44},
};
// clang-format on

// Length of the sequence after the ESC at from (0 when none follows).
std::size_t sequence_length(const std::string& chunk, std::size_t from) {
  std::size_t i = from + 1;
  if (i >= chunk.size() || (chunk[i] != '[' && chunk[i] != 'O')) return 0;
  for (++i; i < chunk.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(chunk[i]);
    if (c >= 0x40 && c <= 0x7E) return i - from;
    if (c < 0x20 || c > 0x3F) return 0;  // not a parameter byte
  }
  return 0;
}
}  // namespace

std::string pc_keys_from_terminal(const std::string& chunk) {
  std::string keys;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    std::size_t length = chunk[i] == '\x1b' ? sequence_length(chunk, i) : 0;
    if (length == 0) {
      keys += chunk[i];
      continue;
    }
    std::string text = chunk.substr(i + 1, length);
    char scan_code = text.back();
    for (const KeySequence& k : kKeySequences) {
      if (text == k.text) scan_code = k.scan_code;
    }
    keys += '\0';
    keys += scan_code;
    i += length;
  }
  return keys;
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
  if (replaced_ || end_ || buffered() >= kReadAhead || in_background())
    return -1;
  return fd_;
}

void InputReader::read_available() {
  if (replaced_ || end_ || buffered() >= kReadAhead || in_background()) return;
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
    if (keys_) {
      buffer_ += pc_keys_from_terminal(
          std::string(chunk, static_cast<std::size_t>(n)));
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    end_ = true;
  }
}

bool InputReader::is_terminal() const {
  if (terminal_ < 0) terminal_ = (!replaced_ && isatty(fd_)) ? 1 : 0;
  return terminal_ == 1;
}

bool InputReader::in_background() const {
  if (!is_terminal()) return false;
  // A terminal that is not the controlling one has no foreground for us.
  pid_t foreground = tcgetpgrp(fd_);
  return foreground >= 0 && foreground != getpgrp();
}

void InputReader::key_mode() {
  if (in_background()) {
    // Sent to the background after Control-Z: the terminal got its own
    // settings back when we stopped, and stays so.
    if (keys_) {
      unregister_restore(restore_slot_);
      restore_slot_ = -1;
      keys_ = false;
    }
    return;
  }
  if (keys_) {
    // Back from Control-Z: the terminal was the user's while stopped.
    if (take_continued()) tcsetattr(fd_, TCSANOW, &raw_);
    return;
  }
  if (!is_terminal()) return;
  if (tcgetattr(fd_, &original_) != 0) return;
  take_continued();  // a stop while in line mode changed nothing of ours
  termios& raw = raw_;
  raw = original_;
  // Signals stay on (Control-C is Control-Break) and so does output
  // processing, so that line feeds still start a new line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  restore_slot_ = register_restore(fd_, original_, kRestoreWhenStopped);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    unregister_restore(restore_slot_);
    restore_slot_ = -1;
    return;
  }
  keys_ = true;
}

void InputReader::line_mode() {
  if (!keys_) return;
  // Put back even from the background (sent there since the last key
  // poll), where SIGTTOU would otherwise stop the program.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(fd_, TCSANOW, &original_);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  unregister_restore(restore_slot_);
  restore_slot_ = -1;
  keys_ = false;
}

}  // namespace pc
