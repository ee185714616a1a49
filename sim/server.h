// cp290sim's server: the engine on a new pseudo-terminal (or a given tty),
// its log and its state file, served from one poll loop until a signal
// stops it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/engine.h"

namespace cp290sim {

// First thing at start: a signal while the state or the line is opened
// stops the server the same way as later, with nothing half written.
void install_signal_handlers();

class Server {
 public:
  explicit Server(CommandLine command_line);

  // Loads the state file, opens the log, the line and its link, and starts
  // the engine on its clock. 0, else the exit code after the message on
  // standard error: 2 the state file, 1 the log, 3 the line or the link.
  int start();
  // What clients open.
  const std::string& path() const { return path_; }
  // Serves until a signal; 0, or 2 when the state could not be saved then.
  int run();

 private:
  void log(const std::string& line);
  bool save_state(int64_t now_ms);
  bool open_line(std::string& error);
  bool make_link(std::string& error);
  void remove_link();
  bool client_present() const;
  int unread_bytes() const;
  void drop_unread();
  void flush_output();
  void read_watch();

  CommandLine command_line_;
  std::unique_ptr<Engine> engine_;
  FILE* log_file_ = nullptr;
  int fd_ = -1;        // the side we serve: pty master or the device
  int slave_fd_ = -1;  // kept open so clients may come and go
  int watch_fd_ = -1;  // inotify on the slave: programs' opens and closes
  int openers_ = 0;    // programs that have the slave open now
  std::string path_;
  bool link_made_ = false;
  std::vector<uint8_t> pending_;  // output due but not yet written
};

}  // namespace cp290sim
