// cp290week as a program: its exact text chart in both kinds of terminal,
// its errors and exit codes, and the box read through the link from
// cp290sim holding a random table, directly and through a port of cp290d.
#include "week/cp290week.h"

#include <gtest/gtest.h>

#include <thread>

#include "sim/state_file.h"
#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/random_table.h"
#include "week/week_chart.h"

namespace week {
namespace {

using x10test::run_program;
using x10test::RunOptions;
using x10test::RunResult;
using x10test::TempDir;

const char kSmallTable[] =
    "house a unit 1 on 6:00 off 7:00 weekdays\n"
    "house a unit 2 dim 18:00 level 10 off 20:00 sat\n"
    "house a unit 2 off 23:00 today\n"
    "house a unit 3 on 5:00\n";

// The chart of kSmallTable on Tuesday 5 March 1996 with the frame, marks
// and legend glyphs given in order: frame (8), on, dim (2), shift, on and
// off alone.
std::string small_chart(const std::vector<std::string>& g) {
  const std::string& h = g[0];
  auto rule = [&](const std::string& left, const std::string& label,
                  const std::string& right) {
    std::string line = "    " + left;
    int used = 0;
    if (!label.empty()) {
      line += h + " " + label + " ";
      used = 2 + static_cast<int>(label.size()) + 1;
    }
    for (int i = used; i < 72; ++i) line += h;
    return line + right + "\n";
  };
  auto lane = [&](const char* day, int from, const std::string& glyph,
                  int count) {
    std::string line = std::string(day) + " " + g[1];
    for (int cell = 0; cell < 72; ++cell)
      line += cell >= from && cell < from + count ? glyph : " ";
    return line + g[1] + "\n";
  };
  const char* days[] = {"Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"};
  std::string out =
      "Week from Tue 05 Mar 1996: small.evt\n"
      "     0        3        6        9        12       15       18       21       24\n";
  out += rule(g[2], "A1", g[3]);
  for (const char* day : days) {
    bool weekday = day != std::string("Sat") && day != std::string("Sun");
    out += lane(day, 18, g[8], weekday ? 3 : 0);
  }
  out += rule(g[4], "A2", g[5]);
  for (const char* day : days) {
    if (day == std::string("Tue")) {
      out += lane(day, 69, "1", 1);  // once, today at 23:00
    } else {
      out += lane(
          day, 54, g[10],
          day == std::string("Sat") ? 6 : 0);  // level 10 from 18:00 to 20:00
    }
  }
  out += rule(g[6], "", g[7]);
  out += g[8] + " on  " + g[9] + g[10] + " dimmed  " + g[11] +
         " security hour  " + g[12] + g[13] +
         " on, off alone  1 once  (20 minutes a cell)\n"
         "Never fires:\n"
         "  line 4, slot 5: A3 on 05:00 normal (no days)\n";
  return out;
}

TEST(Cp290week, TextChartByteForByteInUtf8AndInTheCLocale) {
  TempDir dir;
  dir.write("small.evt", kSmallTable);
  struct Case {
    const char* locale;
    std::vector<std::string> glyphs;
  };
  // clang-format off
  const Case cases[] = {
      {"C", {"-", "|", "+", "+", "+", "+", "+", "+", "#", "=", "-", "~", "^", "v"}},
      {"C.UTF-8",
       {"─", "│", "┌", "┐", "├", "┤", "└", "┘", "█", "▓", "▒", "░", "↑", "↓"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunOptions options;
    options.env = {std::string("LC_ALL=") + c.locale};
    RunResult result =
        run_program("cp290week", {"--text", dir.file("small.evt")}, options);
    EXPECT_EQ(result.exit_code, 0) << c.locale << result.err;
    // The title names the file as given.
    std::string expected = small_chart(c.glyphs);
    std::size_t title_end = expected.find('\n');
    expected.replace(0, title_end,
                     "Week from Tue 05 Mar 1996: " + dir.file("small.evt"));
    EXPECT_EQ(result.out, expected) << c.locale;
    for (std::size_t start = 0; start < result.out.size();) {
      std::size_t end = result.out.find('\n', start);
      std::string line = result.out.substr(start, end - start);
      int columns = 0;
      for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;
      if (line.find(dir.path()) == std::string::npos) {
        EXPECT_LE(columns, 80) << line;
      }
      start = end + 1;
    }
  }
}

TEST(Cp290week, ErrorsAndExitCodes) {
  TempDir dir;
  std::string file = dir.write("small.evt", kSmallTable);
  std::string bad_names =
      dir.write("names.conf", "A1 = Porch lamp\nQ7 = Nowhere\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the start of standard error
  };
  // clang-format off
  const Case cases[] = {
      {{"--date", "1996-02-30", file}, 1, "Invalid date '1996-02-30'.  Enter the date as YYYY-MM-DD.\n"},
      {{"--date=96-03-05", file}, 1, "Invalid date '96-03-05'.  Enter the date as YYYY-MM-DD.\n"},
      // Before the PC's clock begins: not a week of another date instead.
      {{"--date", "1900-03-01", file}, 1, "Invalid date '1900-03-01'.  Enter a date from 1970-01-01 on.\n"},
      {{file, "--date"}, 1, "No date entered.  Enter cp290week ? for help.\n"},
      {{"--week", file}, 1, "Unknown option '--week'.  Enter cp290week ? for help.\n"},
      {{"--box", file}, 1, "Give an event file or --box, not both.  Enter cp290week ? for help.\n"},
      {{"--text"}, 1, "No file name specified.  Enter cp290week ? for help.\n"},
      {{dir.file("missing.evt")}, 2, "Open of '" + dir.file("missing.evt") + "' failed - no chart drawn.\n"},
      {{dir.path()}, 2, "Open of '" + dir.path() + "' failed - no chart drawn.\n"},
      {{"-o", dir.file("none/week.svg"), file}, 2,
       "Open of '" + dir.file("none/week.svg") + "' failed - no chart written.\n"},
      {{"--names", bad_names, file}, 2, "'" + bad_names + "', line 2"},
      {{"--names", dir.path(), file}, 2, "Open of '" + dir.path() + "' failed: Is a directory - no chart drawn.\n"},
      {{"--names", dir.file("missing.conf"), file}, 2,
       "Open of '" + dir.file("missing.conf") + "' failed: No such file or directory - no chart drawn.\n"},
      // A line error: told, and the chart is drawn all the same.
      {{"-o", dir.file("week.svg"), dir.write("errors.evt", "house a unit 1 on 25:00 everyday\n")}, 4,
       ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunResult result = run_program("cp290week", c.args, {});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << result.err;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.args[0];
  }
  EXPECT_NE(x10test::read_file(dir.file("week.svg")).find("</svg>"),
            std::string::npos);

  RunResult help = run_program("cp290week", {"?"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("cp290week v1.00, a chart of the week"),
            std::string::npos);
  // A port number as the other programs read it.
  RunResult port = run_program("cp290week", {"--box", "-c3"}, {});
  EXPECT_EQ(port.exit_code, 1);
  EXPECT_EQ(port.out,
            "Invalid COM port.  Only 1 and 2 are currently supported.\n");
}

// Every used slot is on the chart: in a hover title, or among the
// events that never fire.
void expect_every_slot(const std::string& svg, const cp290sim::Memory& memory) {
  for (int slot = 0; slot < 128; ++slot) {
    std::string n = std::to_string(slot);
    bool shown = svg.find("(slot " + n + ")") != std::string::npos ||
                 svg.find("(slot " + n + ",") != std::string::npos ||
                 svg.find(">slot " + n + ":") != std::string::npos;
    EXPECT_EQ(shown, memory.used(slot)) << "slot " << slot;
  }
}

// A random table in a cp290sim state file; once-only events keep the day
// they fire on.
cp290sim::Memory store_table(x10test::RandomTables& tables,
                             const std::string& path) {
  cp290sim::SavedState state;
  state.memory = tables.next();
  for (int slot = 0; slot < 128; ++slot) {
    uint8_t mode = state.memory.slots[slot][0];
    if (state.memory.used(slot) && (mode == 2 || mode == 4))
      state.memory.fire_day[slot] = 1;
  }
  std::string error;
  EXPECT_TRUE(cp290sim::save_state_file(path, state, error)) << error;
  return state.memory;
}

TEST(Cp290week, TheBoxsTableThroughTheLink) {
  x10test::RandomTables tables(19);
  tables.next();  // the empty one
  for (int n = 0; n < 2; ++n) {
    TempDir dir;
    cp290sim::Memory memory = store_table(tables, dir.file("box.state"));
    x10test::Simulator sim({}, dir.file("box.state"));
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunOptions options;
    options.device = sim.device();
    RunResult result =
        run_program("cp290week", {"--box", "--date", "2026-12-28"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(
        result.out.find(
            "Week from Mon 28 Dec 2026: the events stored in the Powerhouse"),
        std::string::npos);
    SCOPED_TRACE("table " + std::to_string(n));
    expect_every_slot(result.out, memory);
  }
  // A table whose end checksum is wrong draws nothing.
  x10test::Simulator faulty({"--fault", "checksum"});
  ASSERT_TRUE(faulty.ok()) << faulty.error();
  RunOptions options;
  options.device = faulty.device();
  RunResult result = run_program("cp290week", {"--box", "--text"}, options);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(
      result.err.find(
          "** Error during upload of the event table - no chart drawn.\n"),
      std::string::npos);
}

// The box on a port of cp290d, while VIRSAK listens on another.
TEST(Cp290week, TheBoxThroughACp290dPort) {
  TempDir dir;
  x10test::RandomTables tables(290);
  tables.next();
  cp290sim::Memory memory = store_table(tables, dir.file("box.state"));
  x10test::Simulator sim({"--link", dir.file("box")}, dir.file("box.state"));
  ASSERT_TRUE(sim.ok()) << sim.error();
  x10test::Cp290dProcess daemon({"--device", dir.file("box"), "--port",
                                 dir.file("a"), "--port", dir.file("b")});
  ASSERT_TRUE(daemon.wait_for_log("device " + dir.file("box") + " open"))
      << daemon.log() << daemon.err();
  RunOptions listen;
  listen.device = dir.file("b");
  listen.timeout_ms = 1500;  // VIRSAK runs until it is stopped
  std::thread virsak([&] { run_program("virsak", {"-q"}, listen); });
  RunOptions options;
  options.device = dir.file("a");
  RunResult result =
      run_program("cp290week", {"--box", "-o", dir.file("week.svg")}, options);
  virsak.join();
  ASSERT_EQ(result.exit_code, 0) << result.err << daemon.log();
  expect_every_slot(x10test::read_file(dir.file("week.svg")), memory);
}

}  // namespace
}  // namespace week
