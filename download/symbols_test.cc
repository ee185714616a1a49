/*
 * Runs single event-file lines through process_symbols and checks the processed line, the raw copy
 * and what was written to the test PC. SetUp fills a macro table, and process loads the buffers
 * and makes the call. Reading pc.output() gives only what was written since the last read, so the
 * table loops read it for every row. The run state is global: a mode set by a test lasts until it
 * is set again or TearDown resets it.
 */
#include "download/symbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "download/run_state.h"
#include "download/time_values.h"
#include "tests/support/test_pc.h"

namespace korvand {
namespace {

class SymbolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    run_state.quiet_mode = 1;
    define("sunrise", "06:10");
    define("sunset", "18:06");
    define("porch_lamp", "house l unit 3");
    macro_insert(table, "nothing");
    // Substitution puts this sum in as one token, so the first pass cannot add it up. The second
    // pass, in modes other than 1, splits it at its blanks and gets 19:06.
    define("late", "18:06 + 01:00");
    define("a", "1");
    define("b", "2");
    define("p", "print");
    define("r", "random");
  }
  void TearDown() override { reset_run_state(); }

  void define(const char* name, const char* text) {
    macro_insert(table, name);
    macro_append(table, name, text);
  }
  // The line as the interpreter would see it after symbol processing.
  std::string process(const std::string& input, int active = 1) {
    std::snprintf(line, sizeof line, "%s", input.c_str());
    // Filled without a terminator, so the later comparison of raw shows that process_symbols wrote
    // both the text and its end.
    std::memset(raw, 'X', sizeof raw);
    process_symbols(line, raw, table, active);
    EXPECT_LT(std::strlen(line), kLineSize);
    return line;
  }

  x10test::TestPc pc{"1996-06-21 12:00:00"};
  MacroTable table;
  char line[kLineSize];
  char raw[kLineSize];
};

const char* const kCalc = "** Bad time calculation on this line.\n";

TEST_F(SymbolsTest, ProcessedLines) {
  struct Case {
    // Mode 1 does arithmetic in the first pass only. Modes 0 and 2 leave it to a second pass,
    // where 0 stops at a define and 2 goes on past it: "define late sunset + 01:00" keeps 18:06 +
    // 01:00 in mode 0 and becomes 19:06 in mode 2.
    int eval_mode;
    int active;
    const char* input;
    const char* expected;
    // A report quotes the line after sign spacing, hence the doubled blanks, and ends with the
    // failing token. In "18:00 + + 00:30" the second plus is taken as the right operand, fails and
    // clears the pending sign, so 00:30 is then written as an ordinary token.
    std::string reports;
    // clang-format off
  } cases[] = {
      // comments and separators, quotes
      {1, 1, "on 18:00 ; lights", "on 18:00 ", ""},
      {1, 1, "on 18:00 * lights\n", "on 18:00 ", ""},
      {1, 1, "define q \"a;b*c (d)\" x", "define q \"a;b*c (d)\" x ", ""},
      {1, 1, "(A1,A2)", "A1 A2 ", ""},
      {1, 1, "\tunits[1]{2}\t3", "units 1 2 3 ", ""},
      {1, 1, "; only a comment", "", ""},
      {1, 1, "", "", ""},
      {1, 1, "   ", "", ""},
      // substitution, whole tokens, not again
      {1, 1, "porch_lamp on (sunset + 01:00) normal",
       "house l unit 3 on 19:06 normal ", ""},
      // an empty definition leaves an empty token: one more blank, no token
      {1, 1, "on nothing 18:00", "on  18:00 ", ""},
      {1, 1, "define sunset 1", "define sunset 1 ", ""},
      {1, 1, "INPUT sunrise", "INPUT sunrise ", ""},
      {1, 1, "sunsets porch_lamp2", "sunsets porch_lamp2 ", ""},
      // arithmetic, across midnight, chains, bad calculations
      {1, 1, "23:50 + 00:20", "00:10 ", ""},
      {1, 1, "00:10 - 00:20", "23:50 ", ""},
      {1, 1, "on 18:00+00:30-00:15 off 7:00 - 0:30", "on 18:15 off 06:30 ",
       ""},
      {1, 1, "on 930 + 0030", "on 10:00 ", ""},
      {1, 1, "on 18:00 -", "on 18:00 ", ""},
      {1, 1, "+ 00:30", "", std::string("\n**  +  00:30\n") + kCalc + "** 00:30\n"},
      {1, 1, "18:00 + xyz", "18:00 ",
       std::string("\n** 18:00  +  xyz\n") + kCalc + "** xyz\n"},
      {1, 1, "18:00 + + 00:30", "18:00 00:30 ",
       std::string("\n** 18:00  +   +  00:30\n") + kCalc + "** +\n"},
      {1, 1, "include my-file.evt", "include my ",
       std::string("\n** include my - file.evt\n") + kCalc + "** file.evt\n"},
      {1, 1, "random 25:00", "2500 ",
       "\n** random 25:00\n** Bad time after RANDOM.\n** 2500\n"},
      {1, 1, "random", "", ""},
      // inactive lines: no arithmetic
      {1, 0, "18:00 + 00:30", "18:00 + 00:30 ", ""},
      {0, 0, "on sunset + 01:00", "on 18:06 + 01:00 ", ""},
      // evaluation modes and define
      {1, 1, "define late sunset + 01:00", "define late 19:06 ", ""},
      {0, 1, "define late sunset + 01:00", "define late 18:06 + 01:00 ", ""},
      {2, 1, "define late sunset + 01:00", "define late 19:06 ", ""},
      {1, 1, "on late", "on 18:06 + 01:00 ", ""},
      {0, 1, "on late", "on 19:06 ", ""},
      {2, 1, "on late", "on 19:06 ", ""},
      {0, 1, "18:00 + 00:30 define x 1:00 + 00:10",
       "18:30 define x 1:00 + 00:10 ", ""},
      {0, 1, "on sunset + 01:00", "on 19:06 ", ""},
      // print-like words that are not the print statement
      {1, 1, "printer a", "printer 1 ", ""},
      {1, 1, "on a print", "on 1 print ", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    run_state.eval_mode = int16_t(c.eval_mode);
    EXPECT_EQ(process(c.input, c.active), c.expected)
        << "eval " << c.eval_mode << " active " << c.active << ": '" << c.input
        << "'";
    EXPECT_EQ(pc.output(), c.reports) << "'" << c.input << "'";
    std::string expected_raw = c.input;
    if (!expected_raw.empty() && expected_raw.back() == '\n') {
      expected_raw.pop_back();
    }
    EXPECT_EQ(raw, expected_raw);
  }
}

TEST_F(SymbolsTest, RandomDrawsOncePerRandomAlsoOnInactiveLines) {
  seed_random(1);  // draws 41, 18467, 6334, 26500, 19169, 15724
  // range 2:00 divides by 273: 0, 67, 23, 97 minutes
  EXPECT_EQ(process("on random(2:00) off random 2:00"), "on 00:00 off 01:07 ");
  // On an inactive line the third draw is still used up, but the sum is not carried out.
  EXPECT_EQ(process("sunset + random(2:00)", 0), "18:06 + 00:23 ");
  // The keyword is judged after substitution, so r counts as random; 97 minutes make 18:06 + 01:37
  // = 19:43.
  EXPECT_EQ(process("sunset + r 2:00"), "19:43 ");  // a macro for random
  // A range of zero uses up the fifth draw too, so the sixth comes next.
  EXPECT_EQ(process("random(0:00)"), "00:00 ");
  EXPECT_EQ(next_random(), 15724);
  EXPECT_EQ(pc.output(), "");
}

TEST_F(SymbolsTest, LengthLimit) {
  std::string tokens50;
  // Each token takes five characters of output with its blank, 250 in all. Then "ab" makes 252,
  // below the limit of 253, while "abcd" makes 254 and ends the pass.
  for (int i = 0; i < 50; ++i) tokens50 += "abcd ";
  tokens50.pop_back();

  // 250 characters of output and 2 more fit.
  EXPECT_EQ(process(tokens50 + " ab"), tokens50 + " ab ");
  EXPECT_EQ(pc.output(), "");
  EXPECT_EQ(run_state.run_status, 0);

  // One more token would reach 253: reported, the line left as it was.
  EXPECT_EQ(process(tokens50 + " abcd"), tokens50 + " abcd");
  EXPECT_EQ(pc.output(), "\n** " + tokens50 +
                             " \n** Symbol processing: line exceeds maximum "
                             "length.\n** abcd\n");
  EXPECT_EQ(run_state.run_status, 4);

  // Long definitions count as they are substituted.
  define("long", std::string(124, 'l').c_str());
  // Two copies take 250 characters with their blanks; the third would make 374, so the
  // unsubstituted line is kept.
  EXPECT_EQ(process("long long long"), "long long long");
  EXPECT_NE(pc.output().find("** " + std::string(124, 'l') + "\n"),
            std::string::npos);

  // A long line of spaced arithmetic grows past 255 characters with its
  // signs spaced, then folds into one time.
  std::string sum = "18:00";
  // The input is 5 + 31 * 8 = 253 characters, and 315 once each sign has gained two blanks. The
  // output stays short because each sum replaces its left operand.
  for (int i = 0; i < 31; ++i) sum += " + 00:01";
  ASSERT_LE(sum.size(), 254u);
  EXPECT_EQ(process(sum), "18:31 ");
  EXPECT_EQ(pc.output(), "");

  // Signs everywhere: the spaced line cannot be held; it is cut, not overrun.
  std::string signs;
  for (int i = 0; i < 127; ++i) signs += "a+";
  // The 254 characters become 508 when spaced. Nothing folds on an inactive line: 63 pairs fill
  // 252 characters of output and the next token reaches 253. The spaced line is kept, cut to 255,
  // with its macros not substituted.
  std::string cut = process(signs, 0);
  EXPECT_EQ(cut.size(), kLineSize - 1);
  EXPECT_EQ(cut.substr(0, 10), "a + a + a ");
  EXPECT_NE(pc.output().find("line exceeds maximum length"), std::string::npos);
}

TEST_F(SymbolsTest, PrintStatement) {
  struct Case {
    int active;
    const char* input;
    // Blanks and commas between items write nothing. A closing quote inside the item drops the
    // rest up to the next blank, so "a"b "c" gives ac. In "two words"and_more the quote lies
    // beyond the first blank, so and_more is written as the next item.
    const char* written;
  } cases[] = {
      {1, "print \"\\nSurise is \",sunrise,\".  Sunset is \",sunset,\".\\n\"",
       "\nSurise is 06:10.  Sunset is 18:06.\n"},
      {1, "print a b", "12"},
      {1, "print \"x\"y", "x"},
      {1, "print \"a\"b \"c\"", "ac"},
      {1, "print a,\"-\",b", "1-2"},
      {1, "PRINT \"A + B\" sunset", "A + B18:06"},
      {1, "p \"via a macro\"", "via a macro"},
      {1, "  @print \"hidden\"", "hidden"},
      {1, "print \"c:\\dos\"", "c:\\dos"},
      {1, "print \"tab\there\"", "tab\there"},
      {1, "print \"semi;colon*star\" ; comment", "semi;colon*star"},
      {1, "print \"open   to the end", "open   to the end"},
      {1, "print \"two words\"and_more next", "two wordsand_morenext"},
      {1, "print", ""},
      {0, "print \"x\" a", ""},
      {0, "print random 1:00", ""},
  };
  seed_random(1);
  for (const Case& c : cases) {
    EXPECT_EQ(process(c.input, c.active), "") << c.input;
    EXPECT_EQ(pc.output(), c.written) << c.input;
  }
  EXPECT_EQ(next_random(), 41);  // print does not draw
}

TEST_F(SymbolsTest, PrintTextIsCutNotOverrun) {
  // The definition has 124 characters; after it and one blank, 130 of the remaining 251 fit into
  // the 255. Items are also cut to the token size, so the checks below are bounds.
  define("pp", ("print " + std::string(118, 'd')).c_str());
  std::string rest(250, 'e');
  EXPECT_EQ(process("pp " + rest), "");
  std::string written = pc.output();
  EXPECT_EQ(written.substr(0, 118), std::string(118, 'd'));
  EXPECT_GT(written.size(), 118u);
  EXPECT_LE(written.size(), kLineSize);
}

TEST_F(SymbolsTest, DebugEcho) {
  run_state.debug_state = kDebugOutput;
  EXPECT_EQ(process("on 18:00 ; x\n"), "on 18:00 ");
  EXPECT_EQ(pc.output(), "on 18:00 ; x\n");
  // An @ as the first non-blank character stops the echo and becomes a blank, while raw keeps it.
  EXPECT_EQ(process("  @on 18:00 ; x"), "on 18:00 ");
  EXPECT_EQ(raw, std::string("  @on 18:00 ; x"));
  EXPECT_EQ(pc.output(), "");
  EXPECT_EQ(process("print \"hi\"", 0), "");  // echoed, not printed
  EXPECT_EQ(pc.output(), "print \"hi\"\n");
  // The echo shows the brackets from raw; the statement is read after they became blanks.
  EXPECT_EQ(process("print (\"hi\")"), "");
  EXPECT_EQ(pc.output(), "print (\"hi\")\nhi");

  // Even the neighbour 240 stays silent: the state is compared for equality, not as a level.
  for (int16_t state : {0, 1, 240}) {
    run_state.debug_state = state;
    process("on 18:00");
    EXPECT_EQ(pc.output(), "") << state;
  }
}

}  // namespace
}  // namespace korvand
