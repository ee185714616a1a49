// A program a test starts and owns: the one place the test support forks and
// execs. Standard streams, environment and controlling terminal are as the
// test asks; every wait is bounded, and a program still running when its
// object goes is killed and reaped; one still running when the test itself
// ends otherwise (interrupted, killed) is killed by the guard (leftovers.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace x10test {

// A cross build's tests run under an emulator, and so does every program of
// the build that a test starts (a program the host's kernel cannot run):
// the words that start it, the emulator's full path first; none when the
// host runs the build's programs itself.
const std::vector<std::string>& emulator();
// What another program (setpriv, say) is given to run the program at path:
// the emulator's words before it, when there are any; and the same as one
// line for a shell.
std::vector<std::string> program_words(const std::string& path);
std::string shell_command(const std::string& path);
// The name the kernel shows for a running program of this build (its
// comm): the emulator's own under an emulator.
std::string process_name(const std::string& program);

// This process's environment, one NAME=VALUE an entry.
std::vector<std::string> current_environment();
// Puts entry (NAME=VALUE) in env in place of any other of that name.
void set_variable(std::vector<std::string>& env, const std::string& entry);
// Takes the named variable out of env.
void drop_variable(std::vector<std::string>& env, const std::string& name);

// An open descriptor, closed when the object goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// path opened with flags (mode 0644 for a new file) and close-on-exec, so
// that a child gets it only as a standard stream; not ok() when it failed.
Descriptor open_descriptor(const std::string& path, int flags);

// A pipe a child writes its output into, read by the test without blocking.
class OutputPipe {
 public:
  OutputPipe();  // not ok() when no pipe could be made
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  bool ok() const { return made_; }
  int write_end() const { return write_fd_; }  // the child's end
  void close_write_end();                      // once the child has it
  int read_end() const { return read_fd_; }    // -1 once ended
  bool ended() const { return read_fd_ < 0; }
  const std::string& text() const { return text_; }

  // Waits up to timeout_ms for bytes and keeps one read of them; once the
  // pipe has ended, just pauses that long. False when nothing came.
  bool read(int timeout_ms);
  // Keeps all that is there now.
  const std::string& drain();

 private:
  bool made_ = false;
  int read_fd_ = -1, write_fd_ = -1;
  std::string text_;
};

struct Launch {
  std::string program;  // a path
  std::vector<std::string> args;
  std::vector<std::string> env;  // the child's whole environment
  // Standard input, output and error: open descriptors; -1 for /dev/null.
  int in = -1, out = -1, err = -1;
  // A tty that becomes the controlling terminal; -1 for none.
  int terminal = -1;
  // A session of its own (always so with a terminal); else it stays in the
  // test's session and process group.
  bool own_session = true;
  // When not empty, and the test runs as root: the program runs in a mount
  // namespace of its own in which every file system is read-only but this
  // folder, /dev, /proc and /sys, so that nothing it does (a script that
  // calls apt-get by its path, say) changes the machine. Where no
  // namespace can be made it runs as without.
  std::string writable_only = {};
};

class Process {
 public:
  Process() = default;
  ~Process();  // kills one still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts it; false, with error() saying why, when it could not be run.
  bool start(const Launch& launch);
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }  // -1 once it has ended

  // Whether it still runs after waiting up to timeout_ms for its end;
  // between two looks, pause() runs (a 10 ms sleep when there is none).
  bool running(int timeout_ms = 0,
               const std::function<void()>& pause = nullptr);
  // Sends the signal and waits up to timeout_ms, then kills it: the exit
  // code, or -1 when a signal ended it. Once it has ended, just the code.
  int stop(int signal_number, int timeout_ms = 5000,
           const std::function<void()>& pause = nullptr);
  // How it ended: the exit code, -1 by a signal (or still running).
  int exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  int exit_code_ = -1;
  std::string error_;
};

}  // namespace x10test
