// A client's port as cp290d's service uses it (ClientPort is the real one,
// a pty), and the watch that tells when programs open and close the ports
// (PtyWatch, inotify). Tests have both in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cp290d {

class PortLine {
 public:
  virtual ~PortLine() = default;
  virtual bool open(std::string& error) = 0;
  // The device its programs open.
  virtual const std::string& pty_path() const = 0;
  // The client's name in the log.
  virtual std::string name() const = 0;
  virtual int fd() const = 0;  // to poll

  // Opens and closes by programs (ClientPort says what each means).
  virtual void watched() = 0;
  virtual void opened() = 0;
  // True when that was the last program.
  virtual bool closed() = 0;
  // After the watch lost some: true when it had a program and has none.
  virtual bool recount() = 0;

  // Bytes for the program; the count of those dropped.
  virtual size_t send(const uint8_t* bytes, size_t count) = 0;
  // Writes what waits; false when nothing does.
  virtual bool flush() = 0;
  virtual bool output_pending() const = 0;
  // What the program wrote: count, 0 for none, -1 on an error.
  virtual long receive(uint8_t* buffer, size_t size) = 0;
};

// A program opened (or closed) the port of that index.
struct PortEvent {
  size_t port;
  bool opened;
};

class PortWatch {
 public:
  virtual ~PortWatch() = default;
  virtual int fd() const = 0;  // to poll; -1 for none
  // Watches the port of that index; false when it cannot.
  virtual bool add(size_t port, const std::string& pty_path) = 0;
  // The opens and closes since the last call, in order; overflowed set
  // when some were lost.
  virtual std::vector<PortEvent> take(bool& overflowed) = 0;
};

}  // namespace cp290d
