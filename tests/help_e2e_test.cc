// --help and --version in every program: the help screen that '?' shows,
// and one line with the name and version, with no port touched.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/harness.h"

namespace x10test {
namespace {

const char* const kPrograms[] = {"korvand", "telmiras", "brestol",
                                 "quendal", "virsak",   "pasket"};

TEST(HelpE2e, HelpAndVersionInEveryProgram) {
  TempDir dir;
  RunOptions options;
  options.device =
      dir.file("no-such-tty");  // opening it would say so on stderr
  for (const char* name : kPrograms) {
    SCOPED_TRACE(name);
    RunResult question = run_program(name, {"?"}, options);
    RunResult help = run_program(name, {"--help"}, options);
    EXPECT_EQ(help.exit_code, question.exit_code);
    EXPECT_EQ(help.out, question.out);
    std::string title = name;
    for (char& c : title) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_NE(help.out.find("\xB3" + title + " "), std::string::npos)
        << "not a help screen:\n"
        << help.out;
    EXPECT_EQ(help.err, "");

    RunResult version = run_program(name, {"--version"}, options);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind(std::string(name) + " ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
    EXPECT_EQ(version.err, "");
  }
}

}  // namespace
}  // namespace x10test
