// A pseudo-terminal for tests that need a real tty: the master side for the
// test, the slave's path for the code under test. The slave is set raw and
// kept open by the fixture, so the line does not hang up while the code
// under test closes and reopens it. Every read and write is bounded by a
// timeout; the destructor closes everything.
#pragma once

#include <string>
#include <string_view>

namespace x10test {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& error() const { return error_; }  // why not ok()
  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_; }

  // Writes all bytes to the master; false when that took longer than
  // timeout_ms or failed.
  bool write(std::string_view bytes, int timeout_ms = 2000);
  // Reads from the master until count bytes came or timeout_ms passed.
  std::string read(std::size_t count, int timeout_ms);
  // Reads whatever arrives until quiet_ms pass without a byte (at most
  // timeout_ms in all).
  std::string read_until_quiet(int quiet_ms, int timeout_ms = 5000);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string error_;
};

// Whether a tty's exclusive mode can be read back (TIOCGEXCL) here: not
// under an emulator that lacks it, where the tests that read it skip.
bool exclusive_mode_readable();

}  // namespace x10test
