#include "download/macro_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "download/run_state.h"
#include "tests/support/test_pc.h"

namespace korvand {
namespace {

class MacroTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    run_state.quiet_mode = 1;
  }
  void TearDown() override { reset_run_state(); }

  void define(const char* name, const char* text) {
    macro_insert(table, name);
    macro_append(table, name, text);
  }
  std::string substituted(const char* token) {
    char buffer[kTokenSize] = {};
    std::snprintf(buffer, sizeof buffer, "%s", token);
    macro_substitute(buffer, table);
    return buffer;
  }

  x10test::TestPc pc;
  MacroTable table;
};

TEST_F(MacroTableTest, NamesMatchIgnoringCaseOfLettersOnly) {
  define("Porch", "house l unit 3");
  define("at@", "one");  // '@' and '`' differ only in bit 0x20
  define("x[1]", "two");
  struct Case {
    const char* token;
    const char* expected;
    // clang-format off
  } cases[] = {
      {"PORCH", "house l unit 3"}, {"porch", "house l unit 3"},
      {"Porch", "house l unit 3"}, {"porc", "porc"},
      {"porches", "porches"},      {"AT@", "one"},
      {"at`", "at`"},              {"X[1]", "two"},
      {"x{1}", "x{1}"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(substituted(c.token), c.expected) << c.token;
  }
  ASSERT_NE(table.find("PORCH"), nullptr);
  EXPECT_EQ(table.find("PORCH")->name, "Porch");
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(MacroTableTest, DefinitionIsAppendedTokensJoinedByBlanks) {
  macro_insert(table, "lamp");
  for (const char* word : {"house", "j", "unit", "4"}) {
    macro_append(table, "lamp", word);
  }
  EXPECT_EQ(substituted("lamp"), "house j unit 4");
}

TEST_F(MacroTableTest, RedefinitionEmptiesAndKeepsPlace) {
  define("x", "1");
  define("y", "2");
  define("X", "3");  // other case: same entry, first spelling kept
  EXPECT_EQ(table.size(), 2u);
  ASSERT_NE(table.first(), nullptr);
  EXPECT_EQ(table.first()->name, "x");
  EXPECT_STREQ(table.first()->definition, "3");
  EXPECT_EQ(table.first()->next->name, "y");

  macro_insert(table, "y");
  EXPECT_EQ(substituted("y"), "");  // an empty definition removes the token
}

TEST_F(MacroTableTest, DefinitionLengthLimit) {
  const std::string fits(124, 'a');
  define("long", fits.c_str());
  EXPECT_STREQ(table.find("long")->definition, fits.c_str());
  EXPECT_EQ(pc.output(), "");
  EXPECT_EQ(run_state.run_status, 0);

  define("over", std::string(125, 'b').c_str());
  EXPECT_EQ(pc.output(),
            "\n** 125\n** Macro processing: Macro exceeds maximum length.\n"
            "** over\n");
  EXPECT_EQ(run_state.run_status, 4);
  EXPECT_STREQ(table.find("over")->definition, "");

  // After the separating blank the text no longer fits: the blank stays.
  define("join", std::string(120, 'c').c_str());
  macro_append(table, "join", "dddd");
  EXPECT_EQ(pc.output(),
            "\n** 4\n** Macro processing: Macro exceeds maximum length.\n"
            "** join\n");
  EXPECT_EQ(std::string(table.find("join")->definition),
            std::string(120, 'c') + " ");
  macro_append(table, "join", "dd");  // another blank: 122 + 2 = 124 fits
  EXPECT_EQ(std::strlen(table.find("join")->definition), 124u);

  // Refused appends to a full definition never grow it past 124.
  for (int i = 0; i < 10; ++i) macro_append(table, "long", "z");
  EXPECT_STREQ(table.find("long")->definition, fits.c_str());
}

TEST_F(MacroTableTest, Listing) {
  macro_list(table);
  EXPECT_EQ(pc.output(), "\nNo macros defined.\n");

  define("dosparm", "auto_boot");
  macro_insert(table, "empty");
  define("a_name_that_is_longer_than_thirty", "x");
  macro_list(table);
  EXPECT_EQ(pc.output(), "\nMacro Name                     Definition\n" +
                             std::string(63, '-') + "\n" +
                             "dosparm                        auto_boot\n"
                             "empty                          \n"
                             "a_name_that_is_longer_than_thirty x\n");
}

TEST_F(MacroTableTest, ManyMacrosAreFoundAndKeepTheirOrder) {
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    std::string name = "Macro" + std::to_string(i);
    define(name.c_str(), std::to_string(i).c_str());
  }
  EXPECT_EQ(table.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; i += 997) {
    std::string name = "MACRO" + std::to_string(i);
    EXPECT_EQ(substituted(name.c_str()), std::to_string(i));
  }
  int i = 0;
  for (const Macro* m = table.first(); m; m = m->next, ++i) {
    ASSERT_EQ(m->name, "Macro" + std::to_string(i));
  }
  EXPECT_EQ(i, kCount);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.first(), nullptr);
  EXPECT_EQ(table.find("macro1"), nullptr);
}

TEST_F(MacroTableTest, HeapExhaustionIsReportedAndLeavesTableUnchanged) {
  define("kept", "1");
  struct Case {
    AllocationFailure failure;
    const char* detail;
  } cases[] = {{AllocationFailure::entry, "structure"},
               {AllocationFailure::name, "symbol"}};
  for (const Case& c : cases) {
    run_state.run_status = 0;
    fail_next_macro_allocation(c.failure);
    macro_insert(table, "lost");
    macro_append(table, "lost", "text");
    EXPECT_EQ(pc.output(),
              std::string("\n** lost\n** Out of macro storage; not inserted.\n"
                          "** ") +
                  c.detail +
                  "\n"
                  "\n** lost\n"
                  "** Could not find this macro definition, probably out of "
                  "storage.\n** text\n");
    EXPECT_EQ(run_state.run_status, 4);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find("lost"), nullptr);
  }
  // The failure applies once: the next insertion succeeds.
  define("lost", "found");
  EXPECT_EQ(substituted("lost"), "found");
  EXPECT_EQ(table.first()->next->name, "lost");
}

}  // namespace
}  // namespace korvand
