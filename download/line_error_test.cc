#include "download/line_error.h"

#include <gtest/gtest.h>

#include "download/run_state.h"
#include "tests/support/korvand_fixture.h"
#include "tests/support/test_pc.h"

namespace korvand {
namespace {

class LineErrorTest : public korvand_test::FreshRunStateTest {
 protected:
  x10test::TestPc pc;
};

TEST_F(LineErrorTest, ReportLineErrorPrintsThreeLinesAndBeeps) {
  report_line_error("on 25:00 %s %n", "Invalid time on this line.", "25:00");
  EXPECT_EQ(pc.output(),
            "\n** on 25:00 %s %n\n** Invalid time on this line.\n** 25:00\n");
  EXPECT_EQ(run_state.run_status, 4);
  ASSERT_EQ(pc.machine.tones().size(), 1u);
  EXPECT_EQ(pc.machine.tones()[0].divisor, 1193180u / 220u);

  run_state.quiet_mode = 1;
  report_line_error("", "message", "");
  EXPECT_EQ(pc.output(), "\n** \n** message\n** \n");
  EXPECT_EQ(pc.machine.tones().size(), 1u);  // quiet: no beep
}

}  // namespace
}  // namespace korvand
