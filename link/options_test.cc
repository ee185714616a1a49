/*
 * Checks how options are walked, how a value is taken from the same or the next argument, and
 * which texts come out. Parsing tests compare the returned index, the port and the printed output,
 * while the late-option test reads the error text instead. Each test sets up its own TestPc before
 * calling the code, since the messages are read back from it.
 */
#include "link/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_pc.h"

namespace x10 {
namespace {

TEST(ReadOptions, WalksTheOptionsAtTheFront) {
  struct Case {
    std::vector<std::string> args;
    int first;
    int port;
    std::string
        seen;  // letters handed on, '_' for a lone "-"; '=' and the value of -p
    std::string output;
  };
  const std::string no_port = "No COM port entered.  Enter PROG ? for help.\n";
  // For "-C2 -c 1 file", -C2 sets port 2, -c takes "1" from index 2, and the walk stops at 3 with
  // port 1. In "-c2 -c -x" the second -c takes "-x" as its value and fails, leaving port 2.
  const Case cases[] = {
      {{}, 0, 0, "", ""},
      {{"file", "-q"}, 0, 0, "", ""},
      {{"", "-q"}, 0, 0, "", ""},
      {{"-q", "-Q", "-", "-x", "file", "-w"}, 4, 0, "qq_x", ""},
      {{"-C2", "-c", "1", "file"}, 3, 1, "", ""},
      {{"-c2", "-c", "-x"}, -1, 2, "", kPortsSupported},
      {{"-pvalue", "-P", "-q", "file"}, 3, 0, "p=valuep=-q", ""},
      {{"-Zz", "-@", "-["}, 3, 0, "z@[", ""},
      {{"-q", "-c"}, -1, 0, "q", no_port},
      {{"-c3", "-q"}, -1, 0, "", kPortsSupported},
      {{"-q", "-p"}, -1, 0, "qp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new one for each case, so the output compared below belongs to that case alone.
    x10test::TestPc pc;
    int port = 0;
    std::string seen;
    int first = read_options(c.args, "PROG", port,
                             [&](char letter, std::size_t& index) {
                               seen += letter == '\0' ? '_' : letter;
                               if (letter != 'p') return true;
                               std::string value;
                               if (!option_value(c.args, index, value))
                                 return false;
                               seen += "=" + value;
                               return true;
                             });
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(pc.output(), c.output);
  }
}

TEST(ReadOptions, NoHandlerAndOtherPortMessage) {
  x10test::TestPc pc;
  int port = 0;
  // Without a handler -q and -x are passed over; -C takes "2" at index 3, so 4 is the index of
  // "units".
  EXPECT_EQ(read_options({"-q", "-x", "-C", "2", "units"}, "PROG", port), 4);
  EXPECT_EQ(port, 2);
  EXPECT_EQ(read_options({"-c", "0"}, "PROG", port, nullptr, kPortsAllowed),
            -1);
  EXPECT_EQ(port, 2);
  EXPECT_EQ(pc.output(), kPortsAllowed);
}

TEST(ReadOptions, LateOptionsNamedOnStandardError) {
  x10test::TestPc pc;
  pc.machine.set_program_name("korvand");
  // Starting at 2 skips "-q" as well as the file name; "x" is passed over, but a lone "-" counts
  // as an option.
  warn_late_options({"-q", "home.evt", "-n", "x", "-", "-Qd"}, 2,
                    "after the file name is ignored");
  EXPECT_EQ(pc.errors(),
            "korvand: option -n after the file name is ignored\n"
            "korvand: option - after the file name is ignored\n"
            "korvand: option -Qd after the file name is ignored\n");
  // Here from equals the size, so the loop has nothing to visit. The empty result expected below
  // also relies on the earlier errors() call having cleared the text it returned.
  warn_late_options({"home.evt"}, 1, "after the file name is ignored");
  warn_options_after_word({"-q"}, 1);
  EXPECT_EQ(pc.errors(), "");
  warn_options_after_word({"-q", "now", "-g"}, 1);
  EXPECT_EQ(pc.errors(), "korvand: option -g after 'now' is ignored\n");
  EXPECT_EQ(pc.output(), "");
}

}  // namespace
}  // namespace x10
