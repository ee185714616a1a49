// The current machine: none set up is a loud stop, never the process's own
// ports and clock. A program's machine says where its devices came from.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

TEST(CurrentMachine, NoneSetUpAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's standard error goes to a file in the test's own folder.
  x10test::TempDir dir;
  setenv("TEST_TMPDIR", (dir.path() + "/").c_str(), 1);
  EXPECT_DEATH(monotonic_ms(), "no machine current");
  EXPECT_DEATH(outb(0x3FC, 0x0B), "no machine current");
  unsetenv("TEST_TMPDIR");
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
