#include "tests/support/cp290d_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/harness.h"

extern char** environ;

namespace x10test {

namespace {

using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    std::string path = std::string(dir) + "/" + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return program;
}

}  // namespace

int count_text(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms, int times) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (count_text(read_file(path), text) >= times) return true;
    if (Clock::now() >= end) return false;
    sleep_ms(20);
  }
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& out_path, const std::string& err_path) {
  std::string path = find_program(program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: no controlling terminal, and no signal meant for us.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(SIGKILL); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

int ChildProcess::stop(int signal_number, int timeout_ms) {
  if (!running()) return status_;
  kill(pid_, signal_number);
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (Clock::now() >= end) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = -1;
      break;
    }
    sleep_ms(10);
  }
  return status_;
}

Cp290dProcess::Cp290dProcess(const std::vector<std::string>& args)
    : log_path_(dir_.file("cp290d.log")),
      err_path_(dir_.file("cp290d.err")),
      process_(bin_dir() + "/cp290d",
               [&] {
                 std::vector<std::string> all = {"--log", dir_.file("cp290d.log")};
                 all.insert(all.end(), args.begin(), args.end());
                 return all;
               }(),
               dir_.file("cp290d.out"), dir_.file("cp290d.err")) {}

bool Cp290dProcess::wait_for_log(const std::string& text, int timeout_ms, int times) const {
  return wait_for_text(log_path_, text, timeout_ms, times);
}

std::string Cp290dProcess::log() const { return read_file(log_path_); }
std::string Cp290dProcess::err() const { return read_file(err_path_); }

}  // namespace x10test
