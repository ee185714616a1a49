// cp290d and the signals that stop it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

// Blocked and never read, SIGTERM would leave only SIGKILL to stop the
// daemon: a signalfd that cannot be made stops it at the start, saying so.
TEST(Cp290dSignals, NoSignalDescriptorStopsTheStart) {
#ifndef X10_NO_SIGNALFD
  GTEST_SKIP() << "no preloaded fault in a cross build";
#else
  TempDir dir;
  RunOptions options;
  options.timeout_ms = 5000;
  options.env = {std::string("LD_PRELOAD=") + X10_NO_SIGNALFD,
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunResult r = run_program(
      "cp290d", {"--device", dir.file("box"), "--port", dir.file("a")},
      options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "cp290d: cannot take signals: Too many open files\n");
  EXPECT_TRUE(dir.entries().empty()) << "set up without its signals";
#endif
}

}  // namespace
}  // namespace x10test
