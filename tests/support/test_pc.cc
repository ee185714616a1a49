#include "tests/support/test_pc.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace x10test {
namespace {

std::unique_ptr<pc::Clock> clock_at(const char* local_time) {
  int64_t start = pc::parse_local_time(local_time);
  if (start < 0) std::abort();  // a test's own typo
  return pc::make_virtual_clock(start);
}

class UnopenableLine : public pc::HostLine {
 public:
  UnopenableLine(std::string name, std::string reason)
      : name_(std::move(name)), reason_(std::move(reason)) {}
  bool open(std::string& reason) override {
    reason = reason_;
    return false;
  }
  void close() override {}
  void apply(const pc::LineSettings&) override {}
  void set_modem_control(bool, bool) override {}
  uint8_t modem_status() override { return 0; }
  void transmit(uint8_t) override {}
  int receive() override { return -1; }
  std::string name() const override { return name_; }

 private:
  std::string name_, reason_;
};

}  // namespace

TestPc::TestPc(const char* local_time)
    : machine(clock_at(local_time)), peer(&machine.clock()), scope_(machine) {
  machine.set_line(1, pc::make_peer_line(peer, machine.clock()));
  machine.capture_output();
  machine.set_input("");
}

std::string TestPc::output() { return machine.take_output(); }
std::string TestPc::errors() { return machine.take_errors(); }
void TestPc::input(std::string bytes) { machine.set_input(std::move(bytes)); }

std::unique_ptr<pc::HostLine> make_unopenable_line(std::string name,
                                                   std::string reason) {
  return std::make_unique<UnopenableLine>(std::move(name), std::move(reason));
}

int wait_child(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

}  // namespace x10test
