// One client's port: a pseudo-terminal whose slave a program opens as its
// serial device, found through a symbolic link with a stable name. The
// daemon keeps the slave open itself, so programs come and go without the
// pty closing, and sets it raw before anyone writes: an echoing slave would
// send the box's bytes back as requests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/port_line.h"

namespace cp290d {

// Whether a process holds an flock on the file (device and inode), from
// /proc/locks, which any user may read.
bool flock_held(dev_t device, ino_t inode);

class ClientPort : public PortLine {
 public:
  // group: the pty's, -1 for the daemon's own. A port of the daemon's own
  // (own: for a program it runs itself) has no link, link being only its
  // name, and only the daemon's user may open its pty.
  explicit ClientPort(std::string link, gid_t group = gid_t(-1),
                      bool own = false)
      : link_(std::move(link)), group_(group), own_(own) {}
  ~ClientPort() override;
  ClientPort(const ClientPort&) = delete;
  ClientPort& operator=(const ClientPort&) = delete;

  // Makes the pty and the link (replacing a symbolic link, never a file).
  bool open(std::string& error) override;
  const std::string& pty_path() const override { return pty_path_; }
  // The link's file name: the client's name in the log.
  std::string name() const override;
  int fd() const override { return master_; }

  // Opens and closes of the pty by programs, as inotify sees them. Once the
  // last program has gone (killed, perhaps) the port is made shareable again:
  // a program that dies holding it exclusively would lock out the next.
  // Bytes for the port are dropped while nobody has it open, and what waited
  // unread is discarded when its program goes and when the next comes.
  void watched() override { watched_ = true; }
  void opened() override;
  // True when that was the last program.
  bool closed() override;
  // The opens counted again from the processes that hold the pty, when the
  // watch has lost some: true when it had a program and now has none (as
  // closed() for the last one).
  bool recount() override;
  // A program has the port open (unwatched: holds it exclusively, as the
  // suite's programs do).
  bool in_use() const;
  // Bytes for the program. With nobody on the port they are dropped, as
  // a serial port nobody has open loses them; past a limit too, for a
  // program that does not read: the count of those is returned.
  size_t send(const uint8_t* bytes, size_t count) override;
  // Writes what waits; false when nothing does.
  bool flush() override;
  bool output_pending() const override { return !pending_.empty(); }
  // What the program wrote: count, 0 for none, -1 on an error.
  long receive(uint8_t* buffer, size_t size) override;

 private:
  void discard();

  std::string link_;
  gid_t group_;
  bool own_ = false;
  std::string pty_path_;
  int master_ = -1;
  int slave_ = -1;
  bool link_made_ = false;
  bool watched_ = false;
  int openers_ = 0;
  std::string pending_;
};

// The ports' ptys watched with inotify for programs opening and closing
// them.
class PtyWatch : public PortWatch {
 public:
  PtyWatch();
  ~PtyWatch() override;
  PtyWatch(const PtyWatch&) = delete;
  PtyWatch& operator=(const PtyWatch&) = delete;

  int fd() const override { return fd_; }
  bool add(size_t port, const std::string& pty_path) override;
  std::vector<PortEvent> take(bool& overflowed) override;

 private:
  int fd_ = -1;
  std::vector<int> watches_;  // inotify's watch of each port
};

}  // namespace cp290d
