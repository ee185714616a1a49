#include "download/interpreter.h"

#include <memory>
#include <string>

#include "download/macro_table.h"
#include "download/run_state.h"
#include "download/text_source.h"
#include "tests/support/korvand_fixture.h"

namespace korvand_test {
namespace {

using korvand::run_state;

std::string report(const std::string& line, const std::string& message,
                   const std::string& detail = "") {
  return "\n** " + line + "\n** " + message + "\n** " + detail + "\n";
}

void define(const char* name, const char* value) {
  korvand::macro_insert(run_state.macros, name);
  if (*value) korvand::macro_append(run_state.macros, name, value);
}

const char* definition(const char* name) {
  korvand::Macro* m = run_state.macros.find(name);
  return m ? m->definition : nullptr;
}

class InterpreterTest : public KorvandTest {
 protected:
  InterpreterTest() { test_run(); }

  // Runs text as an event file read from the file system.
  int interpret_from_file(const std::string& text) {
    std::unique_ptr<korvand::TextSource> file =
        korvand::open_text_source(dir_.write("file.evt", text).c_str());
    EXPECT_NE(file, nullptr);
    return file ? korvand::interpret_file(*file) : -1;
  }
};

struct ConditionCase {
  const char* dosday;
  const char* dostime;
  const char* condition;
  const char* branch;  // "T" then-branch, "F" else-branch
};

TEST_F(InterpreterTest, ConditionsAndTheirContinuation) {
  const ConditionCase cases[] = {
      {"Sat", "12:00", "if dosday == sat", "T"},
      {"Sun", "12:00", "if dosday == sat", "F"},
      {"Sun", "12:00", "if dosday == sat sun", "T"},
      {"Mon", "12:00", "if dosday == sat sun", "F"},
      {"Mon", "12:00", "if dosday !== sat sun", "T"},
      {"Sun", "12:00", "if dosday !== sat sun", "F"},
      {"Sat", "19:00", "if dostime > 18:00", "T"},
      {"Sat", "17:59", "if dostime > 18:00", "F"},
      {"Sat", "19:00", "if dostime > 18:00 06:00", "T"},
      {"Sat", "05:00", "if dostime > 18:00 06:00", "F"},
      {"Sat", "05:00", "if dostime < 06:00", "T"},
      // Equal operands: neither greater nor less.
      {"Sat", "18:00", "if dostime > 18:00", "F"},
      {"Sat", "06:00", "if dostime < 06:00", "F"},
      {"Sat", "18:30", "if dostime = 1?:30", "T"},
      {"Sat", "18:30", "if dostime = 07:00 18:30", "T"},
      {"Sat", "18:30", "if dostime != 07:00 18:30", "F"},
      // A line ending right after the operator: its right side is missing.
      {"Sat", "12:00", "if dostime ==", "F"},
      {"Sat", "12:00", "if dostime >", "F"},
      {"Sat", "12:00", "if dostime !=", "T"},
      {"Sat", "12:00", "if dostime !==", "T"},
      // The left operand is missing (empty macro): same values, rest ignored.
      {"Sat", "12:00", "if empty == sat", "F"},
      {"Sat", "12:00", "if empty != sat", "T"},
  };
  for (const ConditionCase& c : cases) {
    korvand::reset_run_state();
    define("dosday", c.dosday);
    define("dostime", c.dostime);
    define("empty", "");
    std::string file =
        std::string(c.condition) + "\nprint \"T\"\nelse\nprint \"F\"\nendif\n";
    EXPECT_EQ(interpret(file), 0) << c.condition;
    EXPECT_EQ(pc_.output(), c.branch)
        << c.condition << " on " << c.dosday << " " << c.dostime;
  }
}

TEST_F(InterpreterTest, StrayElseEndifEndwhileAndLonelyIfDoNothing) {
  // 'if x' and 'if' push no level, so the endif after them closes nothing.
  EXPECT_EQ(
      interpret(
          "else\nprint \"a\"\nendif\nendwhile\nif x\nprint \"b\"\nif\nendif\n"
          "print \"c\"\n"),
      0);
  EXPECT_EQ(pc_.output(), "abc");
}

TEST_F(InterpreterTest, ContinuationAfterItsLevelWasClosed) {
  // The endif closes the condition's level; the tokens after it compare into
  // the enclosing level, or are dropped when none is left.
  EXPECT_EQ(interpret("if a == b endif a b\nprint \"1\"\n"
                      "if a == a\nif b != c endif b\nprint \"2\"\n"),
            0);
  EXPECT_EQ(pc_.output(), "1");
}

TEST_F(InterpreterTest, SkippedBranchIgnoresEverythingButItsStructure) {
  std::string file =
      "if a == b\n"
      "  if a == a\n"
      "    print \"1\"\n"
      "  else\n"
      "    print \"2\"\n"
      "  endif\n"
      "  while a == a\n"
      "    print \"3\"\n"
      "  endwhile\n"
      "  define m 1\n"
      "  input n\n"
      "  include nowhere.evt\n"
      "  exit 9\n"
      "  house a unit 1 on 1:00\n"
      "  bogus\n"
      "else\n"
      "  print \"4\"\n"
      "endif\n";
  pc_.input("reply\n");
  EXPECT_EQ(interpret(file), 0);
  EXPECT_EQ(pc_.output(), "4");
  EXPECT_EQ(definition("m"), nullptr);
  EXPECT_EQ(definition("n"), nullptr);
  EXPECT_EQ(run_state.event_count, 0);
}

TEST_F(InterpreterTest, WhileLoopReReadsItsLines) {
  std::string file =
      "define t 18:00\n"
      "while t < 20:30\n"
      "  print t\n"
      "  define t t + 0:30\n"
      "endwhile\n"
      "print \".\"\n";
  EXPECT_EQ(interpret(file), 0);
  EXPECT_EQ(pc_.output(), "18:0018:3019:0019:3020:00.");
}

TEST_F(InterpreterTest, WhileRepetitionsInTheDebugEcho) {
  struct Case {
    const char* file;
    const char* echo;
  };
  const Case cases[] = {
      // No byte precedes a first-line while: its loop returns to the file start.
      {"while n < 00:02\ndefine n n + 00:01\nendwhile\n",
       "while n < 00:02\ndefine n n + 00:01\nendwhile\n"
       "while n < 00:02\ndefine n n + 00:01\nendwhile\n"
       "while n < 00:02\ndefine n n + 00:01\nendwhile\n"},
      // Each repetition first reads the line end before the while line,
      // echoed as an empty line.
      {"@define m 1\nwhile n < 00:01\n@define n n + 00:01\nendwhile\n",
       "while n < 00:01\nendwhile\n"
       "\nwhile n < 00:01\nendwhile\n"},
  };
  for (const Case& c : cases) {
    korvand::reset_run_state();
    run_state.debug_state = korvand::kDebugOutput;
    define("n", "00:00");
    EXPECT_EQ(interpret(c.file), 0) << c.file;
    EXPECT_EQ(pc_.output(), c.echo) << c.file;
  }
}

TEST_F(InterpreterTest, EndwhileOfAnIfLevelOnlyClosesIt) {
  EXPECT_EQ(interpret("if a == a\nprint \"x\"\nendwhile\nprint \"y\"\n"), 0);
  EXPECT_EQ(pc_.output(), "xy");
}

TEST_F(InterpreterTest, NestingStopsAtSixtyFourLevels) {
  std::string file;
  for (int i = 0; i < 65; ++i) file += "if a == a\n";
  file += "print \"deep\"\n";
  for (int i = 0; i < 65; ++i) file += "endif\n";
  file += "print \"out\"\n";
  EXPECT_EQ(interpret(file), 4);
  // The 65th if is refused; its endif closes the 64th level, the rest are
  // stray.
  EXPECT_EQ(pc_.output(),
            report("if a == a", "IF or WHILE statement nesting too deep.") +
                "deepout");
}

TEST_F(InterpreterTest, IncludeRunsEachFileWithTheSharedState) {
  std::string a =
      dir_.write("a.evt", "define from_a 1\nprint \"A\"\nif x == x\n");
  std::string b = dir_.write("b.evt", "print from_a\n");
  EXPECT_EQ(interpret("include " + a + " " + b + "\nprint \"M\"\nendif\n"), 0);
  // The open if of a.evt stays there: main's endif is stray.
  EXPECT_EQ(pc_.output(), "A1M");
}

TEST_F(InterpreterTest, IncludeReportsAMissingFileAndGoesOn) {
  std::string b = dir_.write("b.evt", "print \"B\"\n");
  // A directory cannot be read as a file either.
  for (const std::string& missing : {dir_.file("missing.evt"), dir_.file("")}) {
    EXPECT_EQ(interpret("include " + missing + " " + b + "\n"), 4);
    EXPECT_EQ(pc_.output(), report("include " + missing + " " + b,
                                   "Open of specified file failed.", missing) +
                                "B");
  }
}

TEST_F(InterpreterTest, SelfIncludeStopsAtTheNestingBound) {
  std::string self = dir_.file("self.evt");
  dir_.write("self.evt", "print \"x\"\ninclude " + self + "\n");
  EXPECT_EQ(interpret("include " + self + "\n"), 4);
  std::string expected(korvand::kMaxIncludeDepth, 'x');
  expected +=
      report("include " + self,
             "Include files nested too deeply; file not included.", self);
  EXPECT_EQ(pc_.output(), expected);
}

TEST_F(InterpreterTest, ExitInAnIncludedFile) {
  struct Case {
    const char* statement;
    int result;
    const char* output;
  };
  // clang-format off
  const Case cases[] = {
      {"exit 0", 0, "IM"},   // ends only the included file
      {"exit 4", 0, "IM"},   // 4 too, and run_status stays 0
      {"exit 2", 2, "I"},    // ends the run
      {"exit x", 0, "IM"},
  };
  // clang-format on
  for (const Case& c : cases) {
    korvand::reset_run_state();
    std::string inc =
        dir_.write("inc.evt", std::string("print \"I\"\n") + c.statement +
                                  "\nprint \"never\"\n");
    EXPECT_EQ(interpret("include " + inc + "\nprint \"M\"\n"), c.result)
        << c.statement;
    EXPECT_EQ(pc_.output(), c.output) << c.statement;
  }
}

TEST_F(InterpreterTest, ExitStatement) {
  EXPECT_EQ(interpret("exit 5\nprint \"no\"\n"), 5);
  EXPECT_EQ(pc_.output(), "");
  // Past one byte: 255, never a wrap to 0 or 44.
  for (const char* value : {"255", "256", "300", "512", "65536"}) {
    EXPECT_EQ(interpret(std::string("exit ") + value + "\n"), 255) << value;
  }
  EXPECT_EQ(interpret("exit 0\n"), 0);
  // exit alone has no argument on its line: nothing happens.
  EXPECT_EQ(interpret("exit\nprint \"yes\"\n"), 0);
  EXPECT_EQ(pc_.output(), "yes");
  run_state.debug_state = korvand::kDebugOutput;
  EXPECT_EQ(interpret("bogus\nexit 7\n"), 7);
  EXPECT_NE(pc_.output().find("Exiting KORVAND due to EXIT command.\n"),
            std::string::npos);
}

TEST_F(InterpreterTest, DefineTakesTheRestOfTheLineButNotEndif) {
  EXPECT_EQ(
      interpret("define lamp house j unit 4\nif a == a\ndefine x on endif\n"
                "if a == b\ndefine y endif\nprint \"z\"\n"),
      0);
  EXPECT_STREQ(definition("lamp"), "house j unit 4");
  EXPECT_STREQ(definition("x"), "on");
  EXPECT_EQ(definition("y"),
            nullptr);  // skipped, but its endif closed the level
  EXPECT_EQ(pc_.output(), "z");
}

TEST_F(InterpreterTest, InputDefinesAMacroFromStandardInput) {
  pc_.input("two words\n");
  EXPECT_EQ(
      interpret("input answer\ninput none\nprint answer \"|\" none \"|\"\n"),
      0);
  EXPECT_STREQ(definition("answer"), "two words");
  EXPECT_STREQ(definition("none"), "");  // end of input: an empty reply
  EXPECT_EQ(pc_.output(), "two words||");
}

TEST_F(InterpreterTest, DefineAfterInputOnOneLineNamesItsOwnMacro) {
  // The reply shares the define name's buffer; define still takes its name.
  pc_.input("reply\n");
  EXPECT_EQ(interpret("input r define d 5\n"), 0);
  EXPECT_STREQ(definition("r"), "reply");
  EXPECT_STREQ(definition("d"), "5");
  EXPECT_EQ(pc_.output(), "");
}

struct StatementCase {
  const char* line;
  const char* message;
  const char* detail;
};

TEST_F(InterpreterTest, StatementReports) {
  // clang-format off
  const StatementCase cases[] = {
      {"house q", "The house code must be between 'A' and 'P', house not set.", "q"},
      {"base 1", "The base code must be between 'A' and 'P', base house not set.", "1"},
      {"event_limit 200", "Bad value after 'EVENT_LIMIT'.  Set to 128.", "200"},
      {"event_limit 0", "Bad value after 'EVENT_LIMIT'.  Set to 128.", "0"},
      {"event_limit 65537", "Bad value after 'EVENT_LIMIT'.  Set to 128.", "65537"},
      {"rep 3", "Unrecognized keyword or unmatched parameter ignored.", "3"},
      {"lamp", "Unrecognized keyword or unmatched parameter ignored.", "lamp"},
      {"on 25:00 off 7:00", "Invalid time on this line.", "25:00"},
      {"house a on now", "Invalid time on this line.", "now"},
  };
  // clang-format on
  for (const StatementCase& c : cases) {
    korvand::reset_run_state();
    EXPECT_EQ(interpret(std::string(c.line) + "\n"), 4) << c.line;
    EXPECT_EQ(pc_.output(), report(c.line, c.message, c.detail)) << c.line;
  }
}

TEST_F(InterpreterTest, HouseBaseAndEventLimitValues) {
  run_state.debug_state = korvand::kDebugOutput;
  EXPECT_EQ(interpret("@house k\n@house q\n@base c\n@event_limit 7 9\n"), 4);
  EXPECT_EQ(run_state.current_house_code, 10);
  EXPECT_EQ(run_state.base_house_code, 2);
  EXPECT_EQ(run_state.event_limit, 9);  // the last value counts
  EXPECT_EQ(
      pc_.output(),
      " House code changed to 10\n" +
          report("@house q",
                 "The house code must be between 'A' and 'P', house not set.",
                 "q") +
          " House code changed to 10\n Base code changed to 2\n");
}

TEST_F(InterpreterTest, BaseIsRefusedInAppendModeAndAfterTheFirstEvent) {
  run_state.append_mode = 1;
  EXPECT_EQ(interpret("base j k\n"), 4);
  std::string refused =
      report("base j k", "APPEND MODE: This line is ignored.");
  EXPECT_EQ(pc_.output(), refused + refused);
  EXPECT_EQ(run_state.base_house_code, 0);

  korvand::reset_run_state();
  EXPECT_EQ(interpret("unit 1 on 1:00\nbase j\n"), 4);
  EXPECT_EQ(
      pc_.output(),
      "\xFA" +
          report(
              "base j",
              "Base code not changed.  Only valid before event specifications."));
  EXPECT_EQ(run_state.base_house_code, 0);
}

TEST_F(InterpreterTest, FuzzyAndEvalStatements) {
  EXPECT_EQ(interpret("fuzzy 65538\n"), 0);
  EXPECT_EQ(run_state.fuzzy_length, 32767);  // the nearest 16-bit value, not 2
  EXPECT_EQ(interpret("fuzzy 2\neval_on\n"), 0);
  EXPECT_EQ(run_state.fuzzy_length, 2);
  EXPECT_EQ(run_state.eval_mode, 1);  // eval_on leaves 1 unchanged
  EXPECT_EQ(interpret("eval_off\n"), 0);
  EXPECT_EQ(run_state.eval_mode, 0);
  EXPECT_EQ(interpret("eval_on\n"), 0);
  EXPECT_EQ(run_state.eval_mode, 2);
}

TEST_F(InterpreterTest, DebugOnAndOffChangeOnlyTheirBits) {
  EXPECT_EQ(interpret("debug_on\n"), 0);
  EXPECT_EQ(run_state.debug_state, 1);
  run_state.debug_state = korvand::kDebugOutput;
  EXPECT_EQ(interpret("@debug_off\n"), 0);
  EXPECT_EQ(run_state.debug_state, 240);
}

TEST_F(InterpreterTest, SunCoordinatesDefineSunriseAndSunset) {
  EXPECT_EQ(interpret("latitude 35 longitude 78\nprint sunrise \" \" sunset\n"),
            0);
  EXPECT_EQ(pc_.output(), "05:05 19:20");
  // A sign is time arithmetic: east is written as 360 minus the degrees.
  korvand::reset_run_state();
  EXPECT_EQ(
      interpret("latitude 52 longitude -13\nprint sunrise \" \" sunset\n"), 4);
  EXPECT_EQ(pc_.output(), report("latitude 52 longitude  - 13",
                                 "Bad time calculation on this line.", "13") +
                              "sunrise sunset");
  korvand::reset_run_state();
  EXPECT_EQ(
      interpret("latitude 52 longitude 347\nprint sunrise \" \" sunset\n"), 0);
  EXPECT_EQ(pc_.output(), "04:00 20:17");
}

TEST_F(InterpreterTest, BeepSoundsEachFrequency) {
  run_state.quiet_mode = 1;
  EXPECT_EQ(interpret("beep 440 880 0\n"), 0);
  const std::vector<pc::Tone>& tones = pc_.machine.tones();
  ASSERT_EQ(tones.size(), 2u);  // 0 gives no tone and does not stop the run
  EXPECT_EQ(tones[0].divisor, 1193180u / 440);
  EXPECT_EQ(tones[1].divisor, 1193180u / 880);
}

TEST_F(InterpreterTest, DosTextCrLfAndCtrlZ) {
  EXPECT_EQ(interpret("print \"a\"\r\nprint \"b\"\r\n\x1Aprint \"c\"\n"), 0);
  EXPECT_EQ(pc_.output(), "ab");
  run_state.debug_state = korvand::kDebugOutput;
  EXPECT_EQ(interpret("@x\r\ndefine y\r\n"), 4);
  // The echo holds no carriage return, nor does the report's line.
  EXPECT_EQ(pc_.output(),
            report("@x", "Unrecognized keyword or unmatched parameter ignored.",
                   "x") +
                "define y\n");
}

// Symbol processing splits words at blanks and tabs only; the interpreter
// also at a vertical tab, form feed or lone carriage return left in a word.
TEST_F(InterpreterTest, OtherWhiteSpaceSplitsOnlyTheInterpretersTokens) {
  const std::string unrecognized =
      "Unrecognized keyword or unmatched parameter ignored.";
  struct Case {
    const char* line;
    int result;
    std::string output;
  };
  // clang-format off
  const Case cases[] = {
      {"house\vq", 4,
       report("house\vq", "The house code must be between 'A' and 'P', house not set.", "q")},
      // Not a print statement: its first word is print\f"x".
      {"print\f\"x\"", 4,
       report("print\f\"x\"", unrecognized, "print") +
           report("print\f\"x\"", unrecognized, "\"x\"")},
      {"unit 1\ron 1:00", 0, "\xFA"},
  };
  // clang-format on
  for (const Case& c : cases) {
    korvand::reset_run_state();
    EXPECT_EQ(interpret(std::string(c.line) + "\n"), c.result) << c.line;
    EXPECT_EQ(pc_.output(), c.output) << c.line;
  }
}

// The DOS text rules and the loop's repositioning on both forms of source.
TEST_F(InterpreterTest, FileAndMemoryReadAlike) {
  struct Case {
    const char* text;
    const char* output;
  };
  const Case cases[] = {
      {"print \"a\"\r\nprint \"b\"\r\n\x1Aprint \"c\"\n", "ab"},
      // A carriage return without a line feed stays in the line.
      {"print \"a\"\rprint \"b\"\r", "ab"},
      {"while n < 00:02\r\ndefine n n + 00:01\r\nprint n\r\nendwhile\r\nprint \".\"",
       "00:0100:02."},
  };
  for (const Case& c : cases) {
    for (bool from_file : {false, true}) {
      korvand::reset_run_state();
      define("n", "00:00");
      EXPECT_EQ(from_file ? interpret_from_file(c.text) : interpret(c.text), 0)
          << c.text;
      EXPECT_EQ(pc_.output(), c.output)
          << c.text << (from_file ? " from a file" : "");
    }
  }
}

// A NUL byte in a line: the line is reported and none of it is taken, not
// the part before the NUL; the file is read on.
TEST_F(InterpreterTest, LineWithANulIsReportedAndTheFileReadOn) {
  const char bytes[] =
      "unit 1 on 6:00\0 off 7:00\r\nprint \"b\"\n\0\nunit 2 on 8:00\n";
  const std::string text(bytes, sizeof bytes - 1);
  const std::string message =
      "NUL character in this line.  This line is ignored.";
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from a file" : "in memory");
    korvand::reset_run_state();
    EXPECT_EQ(from_file ? interpret_from_file(text) : interpret(text), 4);
    EXPECT_EQ(pc_.output(), report("unit 1 on 6:00  off 7:00", message) + "b" +
                                report(" ", message) + "\xFA");
    EXPECT_EQ(run_state.event_count, 1);
  }
}

// Each line read takes at least one byte, so a bound on the bytes read ends
// a loop that never ends by itself.
TEST_F(InterpreterTest, ReadLimitEndsAnEndlessLoop) {
  korvand::MemoryFiles files;
  files.files["loop.evt"] =
      "while a == a\nprint \"x\"\nendwhile\n";  // 32 bytes
  files.read_limit = 200;
  korvand::MemoryFilesScope scope(files);
  EXPECT_EQ(interpret("include loop.evt\nprint \".\"\n"), 0);
  // Six passes fit; the seventh ends in its first line.
  EXPECT_EQ(pc_.output(), "xxxxxx.");
}

TEST_F(InterpreterTest, LongLinesAreReadIn254CharacterPieces) {
  // The first 254 characters are a comment; the rest is a line of its own.
  std::string file = ";" + std::string(253, 'x') + "print \"P\"\n";
  EXPECT_EQ(interpret(file), 0);
  EXPECT_EQ(pc_.output(), "P");
}

// Lines taken as written although they do not do what they seem to: one
// line on standard error each, with the file and the line; the output and
// the result stay as they were.
TEST_F(InterpreterTest, WarningsNameTheFileAndTheLine) {
  struct Case {
    std::string text;
    int result;
    std::string errors;
  };
  const std::string no_day =
      ": no day word (everyday, weekdays, mon to sun): the event never fires\n";
  const std::string loop = "print n\nwhile n < 00:02\ndefine n n + 00:01\n";
  const std::string cut =
      ": the line is longer than 254 characters: the rest is read as a line of its own\n";
  // clang-format off
  const Case cases[] = {
      {"unit 1 on 6:00 off 7:00\n", 0, "x10: home.evt:1" + no_day},
      {"unit 1 on 6:00 security\nunit 1 on 6:00 today\nunit 1 on 6:00 tomorrow\n"
       "unit 1 on 6:00 now\nunit 1 on 6:00 sun\nunits 1 rep\n",
       0, "x10: home.evt:1" + no_day},
      {"on 6:00\n", 4, ""},  // no unit: reported, and nothing is sent
      {"house c\r\n\r\nhouse q unit 1 on 6:00 mon\n", 4,
       "x10: home.evt:3: house q is not A to P: house C stays\n"},
      {"base 7\n", 4, "x10: home.evt:1: base 7 is not A to P: base A stays\n"},
      {"unit 1 level 20 dim 6:00 mon\nunit 1 level 07 dim 6:00 mon\nunit 1 level 2x dim 6:00 mon\n",
       0,
       "x10: home.evt:1: level 20 is sent as 4\nx10: home.evt:3: level 2x is sent as 2\n"},
      {"; a comment\nif a == a\nprint \"x\"\n", 0,
       "x10: home.evt:2: if without endif at the end of the file\n"},
      {"if a == b\nwhile x\n", 0,
       "x10: home.evt:2: while without endwhile at the end of the file\n"
       "x10: home.evt:1: if without endif at the end of the file\n"},
      {"if a == a\nendif\nexit 0\nif a == a\n", 0, ""},  // exit: the rest is not read
      // A loop rereads its lines under their own numbers, also from the
      // file's first line.
      {loop + "unit 1 level 16 dim 6:00 mon\nendwhile\nunit 1 on 7:00\nif n == n\n", 0,
       "x10: home.evt:4: level 16 is sent as 0\nx10: home.evt:4: level 16 is sent as 0\n"
       "x10: home.evt:6" + no_day + "x10: home.evt:7: if without endif at the end of the file\n"},
      {"while n < 00:02\ndefine n n + 00:01\nunit 1 on 6:00\nendwhile\nwhile n == n\n", 0,
       "x10: home.evt:3" + no_day + "x10: home.evt:3" + no_day +
           "x10: home.evt:5: while without endwhile at the end of the file\n"},
      // A line past 254 characters is one line, however many reads it takes.
      // (Its last 47 characters are a piece of their own, and unrecognized.)
      {";" + std::string(300, 'x') + "\nunit 1 on 6:00\n", 4, "x10: home.evt:1" + cut + "x10: home.evt:2" + no_day},
      {";" + std::string(253, 'x') + "\r\n", 0, ""},  // 254 and its line end: whole
      // The tail of a comment, run as an event.
      {"unit 1 on 6:00 mon ;" + std::string(234, 'x') + " unit 2 off 7:00 mon\n", 0, "x10: home.evt:1" + cut},
      // A byte-order mark: the first word is unknown, and nothing hides it.
      {"\xEF\xBB\xBFhouse b\nunit 1 on 6:00 mon\n", 4,
       "x10: home.evt:1: a byte-order mark starts the line\n"},
      {"include inc.evt\nunit 2 on 6:00\n", 0,
       "x10: inc.evt:2" + no_day + "x10: inc.evt:3: if without endif at the end of the file\n"
       "x10: home.evt:2" + no_day},
  };
  // clang-format on
  korvand::MemoryFiles files;
  files.files["inc.evt"] = "define x 1\nunit 1 on 6:00\nif x == 1\n";
  korvand::MemoryFilesScope scope(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    korvand::start_run();
    test_run();
    define("n", "00:00");
    korvand::MemorySource source(c.text);
    EXPECT_EQ(korvand::interpret_file(source, 0, "home.evt"), c.result);
    EXPECT_EQ(pc_.errors(), c.errors);
    pc_.output();
  }
}

TEST_F(InterpreterTest, LongTokensAreCutToTheirBuffers) {
  std::string name(200, 'n');
  EXPECT_EQ(interpret("define " + name + " value\n"), 0);
  std::string cut(korvand::kTokenLength, 'n');
  EXPECT_STREQ(definition(cut.c_str()), "value");
}

}  // namespace
}  // namespace korvand_test
