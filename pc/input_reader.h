// Standard input as the keyboard: one buffer shared by key reads and line
// reads. On a terminal, keys are read with echo and line editing off only
// while the program waits for keys; lines are read as the user's terminal
// normally works, so they see what they type.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace pc {

// A terminal's escape sequences for cursor, editing and function keys, read
// in one chunk, become the PC keyboard's extended keys: a 0 followed by the
// key's scan code (unknown sequences: 0 and the sequence's final byte). A
// lone ESC stays ESC.
std::string pc_keys_from_terminal(const std::string& chunk);

class InputReader {
 public:
  explicit InputReader(int fd = 0) : fd_(fd) {}
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Tests: these bytes are all of standard input.
  void replace(std::string bytes);

  bool has_byte() const { return pos_ < buffer_.size(); }
  int take();  // 0..255, or -1 when nothing is buffered
  // Index of the next line feed in the buffer, or npos.
  std::size_t find_line_end() const;
  // Hands out up to count buffered bytes.
  std::string take_bytes(std::size_t count);
  std::size_t buffered() const { return buffer_.size() - pos_; }
  bool at_end() const { return !has_byte() && end_; }

  // The descriptor to wait on for more input, -1 when none can come or
  // enough is buffered (a file that nobody reads must not wake a wait), or
  // while the terminal is another job's (in_background).
  int poll_fd() const;
  // Takes what the descriptor has without blocking; notes the end.
  void read_available();

  // Key mode: no echo, no line editing. Called at each key wait, it also
  // takes the settings back after the program was stopped and continued.
  void key_mode();
  void line_mode();
  void restore() { line_mode(); }
  bool in_key_mode() const { return keys_; }
  bool is_terminal() const;
  // The terminal's foreground is another process group (the program was
  // started with & from an interactive shell, or sent there by bg): its
  // settings are left alone and no key is read from it, as when standard
  // input is at its end; what is typed there is the foreground job's.
  bool in_background() const;

 private:
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool replaced_ = false;
  bool end_ = false;
  mutable int terminal_ = -1;  // unknown, 0 no, 1 yes
  termios original_{};
  termios raw_{};  // the key mode's settings
  bool keys_ = false;
  int restore_slot_ = -1;
};

}  // namespace pc
