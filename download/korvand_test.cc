#include "download/korvand.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "download/run_state.h"
#include "pc/program.h"
#include "tests/support/korvand_fixture.h"

namespace korvand_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// The interpreter's three-line error report. An empty detail still yields its own "** " line, as
// the append case in TestRunOutputs expects.
std::string report(const std::string& line, const std::string& message,
                   const std::string& detail = "") {
  return "\n** " + line + "\n** " + message + "\n** " + detail + "\n";
}

// Help screen lines: border, content padded to 77 columns, border.
std::string line(const std::string& content) {
  // Content must be at most 77 bytes: the subtraction is unsigned, so a longer text would ask for
  // a huge padding string and throw while the constants below are being built.
  return "\xB3" + content + std::string(77 - content.size(), ' ') + "\xB3\n";
}
// No newline is added, because the last rule of the second box ends the output without one; the
// other uses append it themselves.
std::string rule(char left, char fill, char right) {
  return std::string(1, left) + std::string(77, fill) + std::string(1, right);
}
// A sample line inside the inner frame: 2 blanks, the border, 4 blanks, 68 columns of text, the
// border and 1 blank make 77, so line() adds no padding of its own. Text must not exceed 68 bytes.
std::string sample(const std::string& text) {
  return line("  \xB3    " + text + std::string(68 - text.size(), ' ') +
              "\xB3 ");
}

// Ends with the prompt and no newline: after ESC nothing more is printed, so this string alone is
// the whole output. The version is spelled out here, so a change of kVersion has to be made here
// too.
const std::string kFirstBox =
    rule('\xD5', '\xCD', '\xB8') + "\n" +
    line("KORVAND v3.00, Event download utility for the X10 Powerhouse") +
    rule('\xC6', '\xCD', '\xB5') + "\n" +
    line(
        "Usage: KORVAND -[ a, b base, c port, d, g|G, n, p parm, q, s|S, t ] filename") +
    line(
        "              -a : Append to CP290.  No base house code will be sent.") +
    line(
        "              -b : Specify the base housecode. (Default is A)  This is the") +
    line(
        "                   code used for the 8 buttons on the PH.  A command of") +
    line(
        "                   'base x' in the event file will override this setting.") +
    line("              -c : Specify COM port to use. (Default is 1)") +
    line(
        "              -d : Display debug statements.  Debug statements will be") +
    line(
        "                   displayed on the screen and may be redirected to a file.") +
    line(
        "              -g : Automatically set DOS time from time in your Powerhouse.") +
    line(
        "              -G : Like '-g', but waits to sync up the clock on seconds.") +
    line(
        "              -n : Test run, No download. Useful to syntax check event file.") +
    line(
        "              -p : Specify a value for the macro 'dosparm' eg, -p auto_boot") +
    line(
        "              -q : Run quietly.  No display of dots as events process.") +
    line(
        "              -s : Automatically set the time in your Powerhouse from DOS.") +
    line(
        "              -S : Like '-s', but waits to sync up the clock on seconds.") +
    line(
        "              -t : Query and optionally change the time in your Powerhouse.") +
    line(
        "        filename : Event file name.  File containing events for download.") +
    rule('\xC3', '\xC4', '\xB4') + "\n" +
    line(
        "  COM1 is the default COM port.  To use COM2, SET X10COM=2 or use '-c2'") +
    rule('\xD4', '\xCD', '\xBE') + "\n" +
    "---more---  Press ESC to exit, any other key to continue.";

// Comes after the newline that help_screen prints once a key other than ESC is read. HelpScreen
// adds that newline between the two boxes, so it is in neither constant.
const std::string kSecondBox =
    rule('\xD5', '\xCD', '\xB8') + "\n" +
    line(" A sample of a very simple X10 CP290 event file:") +
    line("  \xDA" + std::string(72, '\xC4') + "\xBF ") +
    sample(
        "latitude 35 longitude 78 ; latitude and longitude for Raleigh, NC") +
    sample(
        "print \"\\nSurise is \",sunrise,\".  Sunset is \",sunset,\".\\n\"") +
    sample("beep 880      ; Tell the world we're alive") +
    sample("define water_heater house j unit 4  ; Water Heater is at J4") +
    sample("define porch_lamp   house l unit 3  ; Porch Lamp is at L3") +
    sample(
        "base j        ; Base housecode used by the 8 buttons on the CP290.") +
    sample("porch_lamp   on (sunset + random(2:00))  normal everyday") +
    sample("porch_lamp   off(sunrise - random(4:00)) normal everyday") +
    sample("water_heater on(6:00)  off(7:15)         normal weekdays") +
    sample("water_heater on(7:00)  off(8:15)         normal Sat, Sun") +
    sample("water_heater on(17:00) off(18:15)        normal Mon, Tue, Wed") +
    sample(
        "water_heater on(14:00) off(17:15)        normal Thu, Fri, Sat, Sun") +
    line("  \xC0" + std::string(72, '\xC4') + "\xD9 ") +
    line(
        " Constants defined by KORVAND: quendal, x10day, dostime, dosday, dosdate") +
    line(
        " Keywords and commands for use in event files: (See the document for more.)") +
    line(
        "   events: on, off, dim, fade, up, level, units, allunits, house, base, rep") +
    line("    modes: normal, now, security, today, tomorrow") +
    line("     days: weekdays, everyday, sun, mon, tue, wed, thu, fri, sat") +
    line(
        " commands: define, include, latitude, longitude, print, input, random, beep,") +
    line(
        "         : exit, debug_on, debug_off, if/else/endif, eval_on, eval_off") +
    rule('\xD4', '\xCD', '\xBE');

// Goes up from this source file to its directory's parent, then down into samples. The path comes
// from __FILE__, so if the build passes a relative path, the tests must run from the directory it
// is relative to.
std::string sample_file() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() /
          "samples" / "sample.evt")
      .string();
}

class KorvandRunTest : public KorvandTest {
 protected:
  // Once a test has made an event file in memory, the run opens its files
  // from memory only.
  int run(const Args& args) {
    std::optional<korvand::MemoryFilesScope> scope;
    if (!files_.files.empty()) scope.emplace(files_);
    return pc::call_program([&args] { return korvand::korvand_run(args); });
  }
  // An event file in memory; its name.
  std::string event_file(const std::string& name, const std::string& text) {
    files_.files[name] = text;
    return name;
  }
  // The peer answers the clock read (12:00 Monday, or day) and everything
  // else with status; request base_status for request 0.
  void cp290(uint8_t base_status = 1, uint8_t day = 1) {
    pc_.peer.reply_to_requests([base_status, day](const Bytes& frame) {
      if (frame[0] == 4) {
        Bytes data = {0, 12, day, 0x60};
        data.push_back(static_cast<uint8_t>(0 + 12 + day + 0x60));
        return reply(1, data);
      }
      return reply(frame[0] == 0 ? base_status : 1);
    });
  }

  korvand::MemoryFiles files_;
};

TEST_F(KorvandRunTest, HelpScreen) {
  // A leading '?' is enough to ask for help, so "?x" works and the "-q" after it is not looked at.
  // Keys with a zero byte are built with an explicit length, since a plain literal would end at
  // the zero. For "\0\x1B", help_screen skips the 0, reads 27 and stops after the first box; for
  // "\0;" it reads ';' and shows both.
  struct Case {
    Args args;
    std::string keys;
    std::string output;
  };
  // clang-format off
  const Case cases[] = {
      {{}, "", kFirstBox + "\n" + kSecondBox},  // end of input: not ESC
      {{"?x", "-q"}, "x", kFirstBox + "\n" + kSecondBox},
      {{}, "\x1B", kFirstBox},
      {{"?"}, std::string("\0\x1B", 2), kFirstBox},  // an extended key's second code
      {{"?"}, std::string("\0;", 2), kFirstBox + "\n" + kSecondBox},
  };
  // clang-format on
  for (const Case& c : cases) {
    pc_.input(c.keys);
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(pc_.output(), c.output) << c.keys.size();
  }
  // Help returns before the link is opened, so the peer sees nothing.
  EXPECT_TRUE(requests().empty());
}

TEST_F(KorvandRunTest, CommandLineErrors) {
  // This file exists, so a failure in a case that names it comes from the options and not from
  // opening the file. It is written to disk, and files_ stays empty, so the missing names below
  // are looked up on disk too.
  std::string file = dir_.write("ok.evt", "");
  struct Case {
    Args args;
    std::string output;
    // Status 1 is a bad command line, 2 a file that cannot be opened.
    int status;
  };
  // Also the result of "-b j": the option takes the next argument as its value, which leaves no
  // file name. Options act in order, so "-d -b c" prints the house number (c is 2, counting from A
  // as 0) while "-b c -d" turns debug output on too late to show it. A '?' asks for help only as
  // the first argument; after -n and -q it is a file name.
  const std::string no_file =
      "No file name specified.  Enter KORVAND ? for help.\n";
  const std::string bad_house = "The house code must be between 'A' and 'P'\n";
  const std::string bad_port = "Invalid COM port.  Only 1 and 2 are allowed.\n";
  // clang-format off
  const Case cases[] = {
      {{"-b"}, "No base code entered.  Enter KORVAND ? for help.\n", 1},
      {{"-b", "j"}, no_file, 1},
      {{"-b", "q", file}, bad_house, 1},
      {{"-b1", file}, bad_house, 1},
      {{"-c"}, "No COM port entered.  Enter KORVAND ? for help.\n", 1},
      {{"-c3", file}, bad_port, 1},
      {{"-c", "x", file}, bad_port, 1},
      {{"-p"}, "No DOS parm entered.  Enter KORVAND ? for help.\n", 1},
      {{"-q", "-n"}, no_file, 1},
      {{"-d", "-b", "c"}, "Base house code is: 2\n" + no_file, 1},
      {{"-b", "c", "-d"}, no_file, 1},
      {{"-n", "-q", "?"}, "Open of '?' failed - no changes made to Powerhouse.\n", 2},
      {{"-n", dir_.file("none.evt")},
       "Open of '" + dir_.file("none.evt") + "' failed - no changes made to Powerhouse.\n", 2},
      {{"-n", dir_.file("")},
       "Open of '" + dir_.file("") + "' failed - no changes made to Powerhouse.\n", 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.output;
    EXPECT_EQ(pc_.output(), c.output);
  }
  EXPECT_TRUE(requests().empty());
}

// The clock letters: the last of -g and -s wins and drops -t; the upper-case
// letter also waits for a new second; -t drops an earlier -s only.
TEST_F(KorvandRunTest, ClockOptions) {
  struct Case {
    Args options;
    int dos, cp290, query, wait;
  };
  // clang-format off
  const Case cases[] = {
      {{"-g"}, 1, 0, 0, 0},        {{"-G"}, 1, 0, 0, 1},       {{"-s"}, 0, 1, 0, 0},
      {{"-S"}, 0, 1, 0, 1},        {{"-g", "-s"}, 0, 1, 0, 0}, {{"-S", "-g"}, 1, 0, 0, 1},
      {{"-t", "-g"}, 1, 0, 0, 0},  {{"-s", "-t"}, 0, 0, 1, 0}, {{"-g", "-t"}, 1, 0, 1, 0},
      {{"-Gc2", "-T"}, 1, 0, 1, 1},
  };
  // clang-format on
  std::string missing = dir_.file("none.evt");
  for (const Case& c : cases) {
    Args args = c.options;
    args.insert(args.end(), {"-n", "-q", missing});
    EXPECT_EQ(run(args), 2);
    const auto& s = korvand::run_state;
    EXPECT_EQ((std::vector<int>{s.set_dos_clock, s.set_cp290_clock,
                                s.clock_query, s.wait_for_second}),
              (std::vector<int>{c.dos, c.cp290, c.query, c.wait}))
        << c.options[0] << (c.options.size() > 1 ? " " + c.options[1] : "");
  }
}

TEST_F(KorvandRunTest, InvalidX10ComEndsTheRunBeforeTheFileIsOpened) {
  ::setenv("X10COM", "3", 1);
  // The file is missing as well, so status 1 instead of 2 shows that the port was checked first.
  // The variable is removed right after the call, before the checks, so it cannot reach later runs
  // in the same process.
  int status = run({dir_.file("none.evt")});
  ::unsetenv("X10COM");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pc_.output(), "Invalid COM port.  Only 1 and 2 are allowed.\n");
}

TEST_F(KorvandRunTest, TestRunOutputs) {
  // One line with three events: each event processed shows one 0xFA dot, so a line can give
  // several. "-nq" acts as -n alone and keeps its dots, and a -q after the file name has no
  // effect.
  std::string events =
      event_file("three.evt", "unit 1 on 1:00 off 2:00 on 3:00\n");
  std::string errors = event_file("error.evt", "unit 1 on 1:00\nbogus\n");
  // In the append case the scan of the test run shows 128 dots and finds no free slot. Each of the
  // three events then gets its own report with an empty detail, and the reports make the status 4.
  // With -q, the dots and the summary go but error reports stay.
  struct Case {
    Args args;
    std::string output;
    int status;
  };
  // clang-format off
  const Case cases[] = {
      {{"-n", events}, "Processing timer events\xFA\xFA\xFA\n3 events processed.\n", 0},
      {{"-nq", events}, "Processing timer events\xFA\xFA\xFA\n3 events processed.\n", 0},
      {{"-q", "-n", events}, "", 0},
      {{"-n", events, "-q"}, "Processing timer events\xFA\xFA\xFA\n3 events processed.\n", 0},
      {{"-n", "-q", errors},
       report("bogus", "Unrecognized keyword or unmatched parameter ignored.", "bogus"), 4},
      {{"-n", "-a", events},
       "Append mode: Locating open event locations" + std::string(128, '\xFA') + "\n" +
           "Processing timer events" +
           report("unit 1 on 1:00 off 2:00 on 3:00",
                  "No download possible, event storage exhausted.") +
           report("unit 1 on 1:00 off 2:00 on 3:00",
                  "No download possible, event storage exhausted.") +
           report("unit 1 on 1:00 off 2:00 on 3:00",
                  "No download possible, event storage exhausted.") +
           "\n0 events remain available.\n",
       4},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    EXPECT_EQ(pc_.output(), c.output) << c.args[0];
  }
  // One tone at least for each of the three append reports; the other case with a report runs with
  // -q, which silences it.
  EXPECT_TRUE(pc_.machine.tones().size() >=
              3u);  // the append run's reports beep
  EXPECT_TRUE(requests().empty());
}

// The interpreter's warnings name the file as the command line gave it,
// also in a test run; the output stays the same.
TEST_F(KorvandRunTest, WarningsNameTheEventFile) {
  std::string file = event_file("home.evt", "unit 1 on 6:00\n");
  EXPECT_EQ(run({"-n", file}), 0);
  EXPECT_EQ(pc_.output(), "Processing timer events\xFA\n1 events processed.\n");
  // The warning goes to standard error, apart from the screen text checked above, and leaves the
  // status at 0. The 1 after the file name is the line number.
  EXPECT_EQ(
      pc_.errors(),
      "x10: home.evt:1: no day word (everyday, weekdays, mon to sun): the event never "
      "fires\n");
}

TEST_F(KorvandRunTest, QuietReportsDoNotBeep) {
  std::string errors = event_file("error.evt", "bogus\n");
  // Quiet mode takes away the sound only: the bad line still counts, hence status 4.
  EXPECT_EQ(run({"-n", "-q", errors}), 4);
  EXPECT_TRUE(pc_.machine.tones().empty());
}

TEST_F(KorvandRunTest, ExitStatusOfTheFile) {
  // korvand_run keeps the low 8 bits of the status, so 256 and 512 would come out as 0 and look
  // like success, and 300 as 44. The expected 255 means that large values are capped before that
  // mask. An exit value replaces the 4 of earlier line errors, and lines after exit are not read,
  // so "exit 0" hides the bogus line behind it.
  struct Case {
    const char* text;
    int status;
  };
  // clang-format off
  const Case cases[] = {
      {"unit 1 on 1:00\n", 0},
      {"bogus\n", 4},
      {"bogus\nexit 7\n", 7},
      {"exit 300\n", 255},  // past one byte: a failure all the same
      {"exit 256\n", 255},
      {"exit 512\n", 255},
      {"exit 0\nbogus\n", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string file = event_file("exit.evt", c.text);
    EXPECT_EQ(run({"-n", "-q", file}), c.status) << c.text;
    pc_.output();
  }
}

TEST_F(KorvandRunTest, EachRunStartsAfresh) {
  std::string file =
      event_file("limit.evt", "event_limit 1\nbase k\nunit 1 on 1:00\n");
  // Leaves as much behind as possible: append and quiet mode, a dosparm macro and a base code. It
  // ends with 4 because a test run's append scan finds no free slot.
  EXPECT_EQ(run({"-n", "-q", "-a", "-p", "auto_boot", file}), 4);
  pc_.output();
  EXPECT_EQ(run({"-n", "-d", file}), 0);
  std::string output = pc_.output();
  // Each check would fail on a leftover: append mode sends no base house code, quiet mode prints
  // no summary, and append mode would word the summary as events remaining.
  EXPECT_NE(output.find(" Downloading base house code K\n"), std::string::npos);
  EXPECT_NE(output.find("\n1 events processed.\n"), std::string::npos);
  EXPECT_NE(output.find("\nMacro Name"), std::string::npos) << output;
  EXPECT_EQ(output.find("dosparm"), std::string::npos)
      << output;  // the macros too
}

TEST_F(KorvandRunTest, BaseHouseCodeOption) {
  std::string file = event_file("one.evt", "@unit 1 on 1:00\n");
  // The value may be attached or separate, in lower or upper case; K is 10 counting from A as 0.
  // The file has no base line, which would override the option. -d comes first so that the number
  // is printed, and position 0 shows that it is printed during parsing, before any other output.
  for (const Args& args :
       {Args{"-n", "-d", "-bk", file}, Args{"-n", "-d", "-b", "K", file}}) {
    EXPECT_EQ(run(args), 0);
    std::string output = pc_.output();
    EXPECT_EQ(output.find("Base house code is: 10\n"), 0u);
    EXPECT_NE(output.find(" Downloading base house code K\n"),
              std::string::npos);
  }
}

TEST_F(KorvandRunTest, DebugListsTheMacrosAfterTheSummary) {
  std::string file = event_file("m.evt", "@define Porch house l unit 3\n");
  EXPECT_EQ(run({"-n", "-d", "-p", "auto_boot", file}), 0);
  std::string output = pc_.output();
  // The definitions start in column 32: "Macro Name" takes 10 columns plus 21 blanks, "dosparm" 7
  // plus 23 and one more. dosparm leads the list because the option defines it while the command
  // line is parsed, before the built-in constants and the file's own macros.
  std::string listing = "\n0 events processed.\n\nMacro Name" +
                        std::string(21, ' ') + "Definition\n" +
                        std::string(63, '-') + "\n" + "dosparm" +
                        std::string(23, ' ') + " auto_boot\n";
  // Must stop the test on failure, since the position found is the starting point of the searches
  // below.
  ASSERT_NE(output.find(listing), std::string::npos) << output;
  std::size_t at = output.find(listing);
  std::size_t last = at;
  for (const char* name :
       {"dosdate ", "dosday ", "dostime ", "x10day ", "quendal ", "Porch "}) {
    // Starting each search at the previous hit checks the order as well as the presence. The
    // newline before and the blank after the name keep it from matching inside other text.
    std::size_t found = output.find(std::string("\n") + name, last);
    EXPECT_NE(found, std::string::npos) << name;
    last = found;
  }
  // A test run reads every byte as 1, so the clock gives day 1, a Monday, and hour 1, minute 1 for
  // the 01:01 below.
  EXPECT_NE(output.find("\nx10day                         Mon\n"),
            std::string::npos);
  EXPECT_NE(output.find("\nquendal                        01:01\n"),
            std::string::npos);
}

TEST_F(KorvandRunTest, DownloadsToTheCp290) {
  cp290();
  std::string file = event_file(
      "two.evt", "base j\nhouse j unit 4 on 6:00 off 7:15 normal weekdays\n");
  EXPECT_EQ(run({"-c1", file}), 0);
  EXPECT_EQ(pc_.output(),
            "Processing timer events\xFA\xFA\n2 events processed.\n");
  // The order is fixed: the clock is read for the constants, then the base house code goes out,
  // then the events. An event holds its address (8 bytes per slot, so 0x00 and 0x08), mode, days,
  // hour, minute, units, house and command, then a sum. The sum leaves out the address and keeps
  // the low byte: 08 + 1F + 06 + 00 + 10 + 00 + F0 + 02 = 12F in hex, sent as 2F.
  const std::vector<Bytes> expected = {
      {4},
      {0, 0xF0},
      {3, 0x00, 0x00, 0x08, 0x1F, 0x06, 0x00, 0x10, 0x00, 0xF0, 0x02, 0x2F},
      {3, 0x08, 0x00, 0x08, 0x1F, 0x07, 0x0F, 0x10, 0x00, 0xF0, 0x03, 0x40},
  };
  EXPECT_EQ(requests(), expected);
  EXPECT_EQ(pc_.errors(), "");

  // Options after the file name are ignored, as always: the run downloads
  // and standard error names them.
  EXPECT_EQ(run({file, "-n", "x", "-q"}), 0);
  EXPECT_EQ(pc_.output(),
            "Processing timer events\xFA\xFA\n2 events processed.\n");
  // The peer's list goes on growing over both runs, so the second run's requests start at index 4.
  // The size is asserted first because the iterator arithmetic below needs at least that many
  // entries.
  ASSERT_EQ(requests().size(), 2 * expected.size());
  EXPECT_EQ(std::vector<Bytes>(requests().begin() + 4, requests().end()),
            expected);
  // The plain word "x" gets no warning, only the two options do.
  EXPECT_EQ(pc_.errors(),
            "x10: option -n after the file name is ignored\n"
            "x10: option -q after the file name is ignored\n");
}

// A box whose clock lost its day still takes a download; x10day says so.
TEST_F(KorvandRunTest, BoxWithoutAValidDayDownloads) {
  std::string file = event_file(
      "one.evt", "print x10day,\" \",quendal,\"\\n\"\nunit 1 on 6:00\n");
  for (uint8_t day : {0, 3, 128}) {
    SCOPED_TRACE(int(day));
    cp290(1, day);
    EXPECT_EQ(run({file}), 0);
    EXPECT_EQ(pc_.output(),
              "Processing timer events??? 12:00\n\xFA\n1 events processed.\n");
  }
  EXPECT_EQ(requests().back()[0], x10::kDownloadTimerEvent);
}

// The look for a report behind a line's last accepted status goes on while
// the next line is read. A report whose first byte passed for that status,
// its rest arriving while the interpreter reads the next line, prints it or
// reaches the end of the file, gives the same run as a plain reply: what is
// sent, printed and refused, in its order, and the exit status.
TEST_F(KorvandRunTest, ReportBehindALinesLastStatusJudgedAsItGoesOn) {
  const Bytes report_rest = {0x62, 0x00, 0x80, 0x00, 0xE2};  // A1 on
  enum class Box { plain, report_first, report_after };
  auto answer = [&](Box box, uint8_t status) {
    pc_.peer.reply_to_requests([this, box, status, report_rest](const Bytes& frame) {
      if (frame[0] == 4) return reply(1, {0, 12, 1, 0x60, 0x6D});
      if (frame[0] != 3 || frame[1] != 0) return reply(1);
      switch (box) {
        case Box::plain: return reply(status);
        case Box::report_first:  // the report's 1, its rest 20 ms on
          pc_.peer.send(reply(1));
          pc_.peer.send(x10test::concat({report_rest, reply(status)}), 20);
          return Bytes{};
        case Box::report_after:
          pc_.peer.send(reply(status));
          pc_.peer.send(x10test::concat({x10test::kSync, {1}, report_rest}), 20);
          return Bytes{};
      }
      return Bytes{};
    });
  };
  // clang-format off
  const char* files[] = {
      "unit 1 on 1:00\nunit 2 on 2:00\n",
      "unit 1 on 1:00\nprint \"next\\n\"\nunit 2 on 2:00\n",
      "unit 1 on 1:00\ndefine x unit 3\n; a comment\nbogus\nx on 3:00\n",
      "unit 1 on 1:00\n",
      "unit 1 on 1:00\nbeep 440 5\n",
      "unit 1 on 1:00\nexit 5\n",
  };
  // clang-format on
  for (const char* text : files) {
    for (uint8_t status : {0, 1}) {
      for (const char* q : {"-q", "-c1"}) {
        SCOPED_TRACE(std::string(text) + " status " + std::to_string(status) + " " + q);
        std::string file = event_file("look.evt", text);
        answer(Box::plain, status);
        const std::size_t first = requests().size();
        const int code = run({q, file});
        const std::string output = pc_.output();
        const std::vector<Bytes> sent(requests().begin() + first, requests().end());
        for (Box box : {Box::report_first, Box::report_after}) {
          if (box == Box::report_after && status != 1) continue;
          answer(box, status);
          const std::size_t from = requests().size();
          EXPECT_EQ(run({q, file}), code);
          EXPECT_EQ(pc_.output(), output);
          EXPECT_EQ(std::vector<Bytes>(requests().begin() + from, requests().end()), sent);
        }
      }
    }
  }
}

// A plain download reads the file while the look behind the clock reading
// for the constants runs, and shows or sounds nothing before its verdict. A
// frame behind the clock reply, found as the interpreter reads the next
// lines, prints, beeps, asks or reaches the end of the file: a report or the
// same clock again leaves the run as a plain reply gives it (what is sent,
// printed, sounded and refused, in its order, and the exit status); another
// clock fails the reading, and the run is the one of a reading found failed
// at once: the message and the summary of nothing done, with the constants
// the PC's clock gave, and nothing of the file's.
TEST_F(KorvandRunTest, FrameBehindTheConstantsClockJudgedAsTheFileGoesOn) {
  const Bytes clock = reply(1, {0, 12, 1, 0x60, 0x6D});  // Monday 12:00
  struct Behind {
    const char* what;
    Bytes frame;
    bool fails;
  } behinds[] = {
      {"a report",
       x10test::concat({x10test::kSync, {1, 0x62, 0x00, 0x80, 0x00, 0xE2}}),
       false},
      {"the same clock", clock, false},
      {"another clock", reply(1, {1, 12, 1, 0x60, 0x6E}), true},
  };
  auto answer = [&](const Bytes& behind, int64_t after_ms) {
    pc_.peer.reply_to_requests(
        [this, clock, behind, after_ms](const Bytes& frame) {
          if (frame[0] != 4) return reply(1);
          pc_.peer.send(clock);
          if (!behind.empty()) pc_.peer.send(behind, after_ms);
          return Bytes{};
        });
  };
  struct Run {
    int code;
    std::string out, errors;
    std::vector<Bytes> sent;
    std::vector<unsigned> tones;
  };
  auto run_once = [&](const Args& args) {
    const std::size_t from = requests().size(),
                      tones_from = pc_.machine.tones().size();
    Run r;
    r.code = run(args);
    // The listing's dostime is the PC's minute, which the runs move on.
    r.out = std::regex_replace(pc_.output(), std::regex("(dostime +)[0-9:]+"),
                               "$1");
    r.errors = pc_.errors();
    r.sent.assign(requests().begin() + from, requests().end());
    for (std::size_t i = tones_from; i < pc_.machine.tones().size(); ++i)
      r.tones.push_back(pc_.machine.tones()[i].frequency);
    return r;
  };
  // clang-format off
  const char* files[] = {
      "unit 1 on 1:00\nunit 2 on 2:00\n",
      "define lamp unit 1\n; a comment\nprint \"x\\n\"\nlamp on 1:00\n",
      "beep 440\nunit 1 on 1:00\n",
      "bogus\nunit 1 on 1:00\n",
      "print \"name? \"\ninput name\nunit 1 on 1:00\n",
      "print \"only\\n\"\n",
      "exit 5\n",
  };
  // clang-format on
  for (const char* text : files) {
    for (const char* option : {"-q", "-c1", "-d"}) {
      const std::string file = event_file("look.evt", text);
      answer({}, 0);
      const Run plain = run_once({option, file});
      for (const Behind& behind : behinds) {
        for (int64_t after_ms : {0, 20}) {
          SCOPED_TRACE(std::string(text) + " " + option + ", " + behind.what +
                       " " + std::to_string(after_ms) + " ms behind");
          answer(behind.frame, after_ms);
          const Run r = run_once({option, file});
          if (!behind.fails) {
            EXPECT_EQ(r.code, plain.code);
            EXPECT_EQ(r.out, plain.out);
            EXPECT_EQ(r.errors, plain.errors);
            EXPECT_EQ(r.sent, plain.sent);
            EXPECT_EQ(r.tones, plain.tones);
            continue;
          }
          const std::string failed =
              "\n** Failure to obtain X10 time to initialize macros.\n";
          EXPECT_EQ(r.code, 3);
          EXPECT_EQ(r.sent, std::vector<Bytes>{{4}});
          EXPECT_TRUE(r.tones.empty());
          EXPECT_EQ(r.errors, "");
          if (std::string(option) == "-q") {
            EXPECT_EQ(r.out, failed);
          } else if (std::string(option) == "-c1") {
            EXPECT_EQ(r.out, failed + "\n0 events processed.\n");
          } else {
            EXPECT_EQ(
                r.out.rfind(failed + "\n0 events processed.\n\nMacro Name", 0),
                0u)
                << r.out;
            EXPECT_NE(r.out.find("dosdate"), std::string::npos) << r.out;
            for (const char* absent : {"quendal", "x10day", "lamp", "name"})
              EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n"
                                                               << r.out;
          }
        }
      }
    }
  }
}

// Append mode: the look behind the table goes on while the file is read. A
// report right behind the table shows it was not read as sent, and no slot
// is free, whatever the lines before the first event do; one that comes
// well after is no part of it.
TEST_F(KorvandRunTest, AppendJudgesTheTableAsTheFileGoesOn) {
  const Bytes a1_on = x10test::concat({x10test::kSync, {1, 0x62, 0x00, 0x80, 0x00, 0xE2}});
  // clang-format off
  const char* files[] = {
      "unit 1 on 1:00\n",
      "define lamp unit 1\n; a comment\nlamp on 1:00\n",
      "print \"x\\n\"\nunit 1 on 1:00\n",
  };
  // clang-format on
  for (const char* text : files) {
    for (int64_t report_ms : {0, 100, 4000}) {
      SCOPED_TRACE(std::string(text) + " report at " + std::to_string(report_ms));
      pc_.peer.reply_to_requests([this, a1_on, report_ms](const Bytes& frame) {
        if (frame[0] == 4) return reply(1, {0, 12, 1, 0x60, 0x6D});
        if (frame[0] != 5) return reply(1);
        pc_.peer.send(x10test::concat({reply(1, Bytes(128, 0xFF)), {0}}));
        pc_.peer.send(a1_on, report_ms);
        return Bytes{};
      });
      const std::size_t first = requests().size();
      const int code = run({"-q", "-a", event_file("add.evt", text)});
      const std::string output = pc_.output();
      std::vector<int> codes;
      for (std::size_t i = first; i < requests().size(); ++i)
        codes.push_back(requests()[i][0]);
      if (report_ms < 4000) {
        EXPECT_EQ(code, 4);
        EXPECT_NE(output.find("No download possible, event storage exhausted."),
                  std::string::npos)
            << output;
        EXPECT_EQ(codes, (std::vector<int>{4, 5}));
      } else {
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(codes, (std::vector<int>{4, 5, 3}));
      }
      pc::idle(pc::monotonic_ms() + 5000);  // the late report, if any, goes by
    }
  }
}

TEST_F(KorvandRunTest, CP290Failures) {
  std::string file = event_file("one.evt", "unit 1 on 1:00\n");
  // A refused base house code ends the run.
  cp290(2);
  // The clock read succeeds here and only request 0 is refused, so the progress text has already
  // been printed when the run fails.
  EXPECT_EQ(run({file}), 3);
  EXPECT_EQ(
      pc_.output(),
      "Processing timer events\n** Failed to download base housecode A, - no events "
      "processed.\n\n0 events processed.\n");

  // Silence: the constants cannot be read; the summary still follows.
  pc_.peer.reply_to_requests([](const Bytes&) { return Bytes{}; });
  // process_event_file skips the interpreter when the constants fail but goes on to the summary
  // and, with -d, the macro listing. The rfind limited to position 0 tests that the output starts
  // with this text.
  EXPECT_EQ(run({"-d", file}), 3);
  std::string output = pc_.output();
  EXPECT_EQ(
      output.rfind("\n** Failure to obtain X10 time to initialize macros.\n"
                   "\n0 events processed.\n\nMacro Name",
                   0),
      0u)
      << output;

  // A clock option failure: no summary. -g before -s sets the CP290 clock only.
  EXPECT_EQ(run({"-g", "-s", file}), 3);
  output = pc_.output();
  // The message is 41 characters long, so this position means that nothing follows it: once a
  // clock option has failed, the event file is not processed and no summary is printed. The 38
  // below is the length of the other message.
  EXPECT_EQ(output.find("\n** Failure to download DOS time to X10.\n"),
            output.size() - 41)
      << output;
  EXPECT_EQ(output.find("Failure to set DOS time"), std::string::npos);
  EXPECT_EQ(run({"-s", "-g", file}), 3);
  output = pc_.output();
  EXPECT_EQ(output.find("\n** Failure to set DOS time from X10.\n"),
            output.size() - 38)
      << output;
  EXPECT_EQ(output.find("Failure to download DOS time"), std::string::npos);
}

// The box refuses the event for slot 0 and takes the others: the run goes on
// as before, and its status tells that the box did not get the whole file.
TEST_F(KorvandRunTest, FailedEventDownloadEndsWithStatus3) {
  pc_.peer.reply_to_requests([](const Bytes& frame) {
    if (frame[0] == 4) return reply(1, {0, 12, 1, 0x60, 0x6D});
    // Both address bytes are 0 only for slot 0; slot 1 is at address 8.
    bool slot0 = frame[0] == 3 && frame[1] == 0 && frame[2] == 0;
    return reply(slot0 ? 0 : 1);
  });
  // A failed download turns a result of 0 or 4 into 3, even when the 0 was given by exit, and
  // leaves other exit values alone. The last case exits before it has any event to send, so there
  // is no failure to report and 0 stays.
  struct Case {
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"unit 1 on 1:00 off 2:00\n", 3},
      {"unit 1 on 1:00\nbogus\n", 3},  // over the line errors' 4
      {"unit 1 on 1:00\nexit 0\n", 3},
      {"unit 1 on 1:00\nexit 7\n", 7},  // the file's own value
      {"exit 0\n", 0},
  };
  for (const Case& c : cases) {
    std::string file = event_file("fail.evt", c.text);
    EXPECT_EQ(run({"-q", file}), c.status) << c.text;
    std::string output = pc_.output();
    if (c.status != 0) {
      // With -q there is no progress text, so the report comes first. Only the start of the event
      // line is compared, since the first case continues with "off 2:00".
      EXPECT_EQ(output.find("\n** unit 1 on 1:00"), 0u) << output;
      EXPECT_NE(output.find("\n** Event download failed, event number = 0\n"),
                std::string::npos)
          << output;
    }
  }
  // The next event still goes to the next slot.
  std::string file = event_file("fail.evt", "unit 1 on 1:00 off 2:00\n");
  EXPECT_EQ(run({file}), 3);
  // A refused event still gets its dot and still counts in the summary, so "2 events processed"
  // does not mean that the box took both; the status tells that.
  EXPECT_EQ(
      pc_.output(),
      "Processing timer events\xFA\n** unit 1 on 1:00 off 2:00 \n"
      "** Event download failed, event number = 0\n\xFA\n2 events processed.\n");
  EXPECT_EQ(requests().back()[1], 0x08);  // slot 1
}

TEST_F(KorvandRunTest, ControlBreakIsAnsweredBetweenLines) {
  std::string file = event_file("one.evt", "unit 1 on 1:00\n");
  pc_.input("y");
  // The break is pending before the run starts and the answer is already queued, so the prompt
  // finds its key without waiting.
  pc_.machine.press_break();
  EXPECT_EQ(run({"-n", file}), 1);
  std::string output = pc_.output();
  EXPECT_NE(output.find("Do you wish to quit? Yes"), std::string::npos)
      << output;
  // Quitting unwinds out of the run, so the summary is never reached. After the answer "n" below,
  // the same file is processed to the end.
  EXPECT_EQ(output.find("events processed"), std::string::npos) << output;

  pc_.input("n");
  pc_.machine.press_break();
  EXPECT_EQ(run({"-n", file}), 0);
  output = pc_.output();
  EXPECT_NE(output.find("Do you wish to quit? No"), std::string::npos)
      << output;
  EXPECT_NE(output.find("\xFA\n1 events processed.\n"), std::string::npos)
      << output;
}

TEST_F(KorvandRunTest, SampleFileOnMidsummerDay) {
  EXPECT_EQ(run({"-n", sample_file()}), 0);
  std::string output = pc_.output();
  // The times hold for the fixture's default date, 21 June. The printed line comes before the dots
  // because the file prints before its first event.
  EXPECT_EQ(output,
            "Processing timer events\nSurise is 05:05.  Sunset is 19:20.\n" +
                std::string(10, '\xFA') + "\n10 events processed.\n");
  EXPECT_EQ(pc_.machine.tones().size(), 1u);  // beep 880
}

TEST_F(KorvandRunTest, SampleFileInDebugMode) {
  EXPECT_EQ(run({"-n", "-d", sample_file()}), 0);
  std::string output = pc_.output();
  // Days are bits from Monday as 1 to Sunday as 40 hex, so weekdays give 1F and Thursday to Sunday
  // 08 + 10 + 20 + 40 = 78. Base code 9 is J, counting from A as 0. Events are numbered from 0, so
  // event 9 is the last of the ten.
  for (
      const char* expected : {
          "\nSurise is 05:05.  Sunset is 19:20.\n",
          " Base code changed to 9\n",
          " Downloading base house code J\n",
          " Event 2, mode 8, day 1Fx, hr 6 min 0, units 1000x, house J, level 0, cmd 2\n",
          " Event 9, mode 8, day 78x, hr 17 min 15, units 1000x, house J, level 0, cmd 3\n",
          "\nsunrise                        05:05\n",
          "\nsunset                         19:20\n",
          "\nwater_heater                   house j unit 4\n",
          "\nporch_lamp                     house l unit 3\n",
      }) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected;
  }
  // Porch lamp on within two hours after sunset, off within four before sunrise.
  std::size_t on = output.find(" Event 0, mode 8, day 7Fx, hr ");
  // The porch lamp's times are random, so only the fixed part before the hour is searched for, and
  // the hour is read separately.
  std::size_t off = output.find(" Event 1, mode 8, day 7Fx, hr ");
  // Asserted because a failed search would make the offsets below meaningless.
  ASSERT_NE(on, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  // The text searched for is 30 characters long, so this points at the hour; atoi stops at the
  // blank after it.
  int on_hour = std::atoi(output.c_str() + on + 30);
  int off_hour = std::atoi(output.c_str() + off + 30);
  // Sunset at 19:20 plus 0:00 to 2:00 gives 19:20 to 21:20, so hours 19 to 21. Below, sunrise at
  // 05:05 less 0:00 to 4:00 gives 01:05 to 05:05, so hours 1 to 5.
  EXPECT_TRUE(on_hour >= 19 && on_hour <= 21) << on_hour;
  EXPECT_TRUE(off_hour >= 1 && off_hour <= 5) << off_hour;
  // Checks the part after the random minute, searching from event 0 onwards.
  EXPECT_NE(output.find("units 2000x, house L, level 0, cmd 2\n", on),
            std::string::npos);
}

}  // namespace
}  // namespace korvand_test
