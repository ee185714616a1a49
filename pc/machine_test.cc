// The current machine: none set up is a loud stop, never the process's own
// ports and clock. A program's machine says where its devices came from.
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/program.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

// Each call in a child of its own, its standard error into a pipe (gtest's
// death tests would keep it in a file of their own in /tmp).
TEST(CurrentMachine, NoneSetUpAborts) {
  for (void (*call)() : {+[] { monotonic_ms(); }, +[] { outb(0x3FC, 0x0B); }}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_DUMPABLE, 0);  // no core file where the test runs
      dup2(pipe_fds[1], 2);
      call();
      _exit(0);
    }
    close(pipe_fds[1]);
    int status = x10test::wait_child(pid);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(said.find("no machine current"), std::string::npos) << said;
  }
}

// When a port was silent, the end of the run names its device and why that
// one: the variable that named it, or the default for want of one.
TEST(ProgramMachine, SilentPortIsNamedWithWhereItsDeviceCameFrom) {
  struct Case {
    const char* com1;  // null: unset
    const char* com2;
    const char* said;
  } cases[] = {
      {nullptr, nullptr,
       "t: COM1 is /dev/ttyS0: X10COM1 is not set\nt: COM2 is /dev/ttyS1: X10COM2 is not set\n"},
      {"", "/dev/box",
       "t: COM1 is /dev/ttyS0: X10COM1 is empty\nt: COM2 is /dev/box: set by X10COM2\n"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] :
         {std::pair{"X10COM1", c.com1}, std::pair{"X10COM2", c.com2}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    std::unique_ptr<Machine> machine = Machine::from_environment("t");
    unsetenv("X10COM1");
    unsetenv("X10COM2");
    // The names stay, the devices are never opened: not the machine's own.
    for (int com = 1; com <= 2; ++com)
      machine->set_line(com, x10test::make_unopenable_line(
                                 machine->line(com)->name(), "not opened"));
    MachineScope scope(*machine);
    machine->capture_output();
    call_program([] {
      host_line_silent(1);
      host_line_silent(2);
      return 3;
    });
    EXPECT_EQ(machine->take_errors(), c.said);
  }
}

}  // namespace
}  // namespace pc
