#include "pc/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/temp_dir.h"

namespace pc {
namespace {

namespace fs = std::filesystem;
using x10test::read_file;
using x10test::TempDir;
using Names = std::vector<std::string>;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Written through to the end, or given up after the first line: what is at
// the name and beside it afterwards, and nothing else left in the folder.
TEST(OutputFile, CompleteFileTakesTheNameAnIncompleteOneDoesNot) {
  struct Case {
    const char* what;
    bool old_file;
    bool complete;
    const char* at_name;
    const char* beside;  // name.failed, nullptr: none
  } cases[] = {
      {"new, complete", false, true, "new text\n", nullptr},
      {"new, given up", false, false, "new text\n", nullptr},
      {"old, complete", true, true, "new text\n", nullptr},
      {"old, given up", true, false, "old text\n", "new text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string name = dir.file("out.evt");
    if (c.old_file) {
      dir.write("out.evt", "old text\n");
      ::chmod(name.c_str(), 0640);
    }
    OutputFile file;
    ASSERT_TRUE(file.open(name));
    EXPECT_EQ(file.existed(), c.old_file);
    EXPECT_TRUE(file.write("new "));
    if (c.old_file) {
      EXPECT_EQ(read_file(name), "old text\n");  // not yet
    }
    EXPECT_TRUE(file.write("text\n"));
    if (c.complete) {
      EXPECT_TRUE(file.commit());
    } else {
      EXPECT_EQ(file.abandon(), c.beside ? name + ".failed" : name);
    }
    EXPECT_EQ(read_file(name), c.at_name);
    Names expected = {"out.evt"};
    if (c.beside) {
      expected.push_back("out.evt.failed");
      EXPECT_EQ(read_file(name + ".failed"), c.beside);
    }
    EXPECT_EQ(dir.entries(), expected);
    if (c.old_file) {
      EXPECT_EQ(mode_of(name), 0640u);
    }
  }
}

// Destroyed without a commit (a program ending on Control-Break): given up.
TEST(OutputFile, DestroyedUncommittedIsGivenUp) {
  TempDir dir;
  std::string name = dir.write("out.evt", "old text\n");
  {
    OutputFile file;
    ASSERT_TRUE(file.open(name));
    file.write("part");
  }
  EXPECT_EQ(read_file(name), "old text\n");
  EXPECT_EQ(read_file(name + ".failed"), "part");
  EXPECT_EQ(dir.entries(), (Names{"out.evt", "out.evt.failed"}));
}

// A link at the name stays a link: the file it leads to is written, also
// one that does not exist yet, and through a chain of links.
TEST(OutputFile, SymbolicLinksAreFollowed) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  dir.write("real/old.evt", "old\n");
  fs::create_symlink("real/old.evt", dir.file("to-old"));
  fs::create_symlink("to-old", dir.file("chain"));
  fs::create_symlink(dir.file("real/new.evt"), dir.file("to-new"));

  for (const char* link : {"chain", "to-new"}) {
    SCOPED_TRACE(link);
    OutputFile file;
    ASSERT_TRUE(file.open(dir.file(link)));
    file.write(link);
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    EXPECT_EQ(read_file(dir.file(link)), link);
  }
  EXPECT_EQ(read_file(dir.file("real/old.evt")), "chain");

  // Given up through a link: the failed text goes beside the real file.
  OutputFile file;
  ASSERT_TRUE(file.open(dir.file("to-old")));
  file.write("failed");
  EXPECT_EQ(file.abandon(), dir.file("real/old.evt.failed"));
  EXPECT_EQ(read_file(dir.file("real/old.evt")), "chain");
}

// A FIFO nobody reads, a device, a folder, a folder that is not there, a
// name under a file or a loop of links: refused at once, nothing created.
// All of them are in the test's folder: a refusal that fails must not put
// a file in place of the machine's own devices.
TEST(OutputFile, WhatIsNoRegularFileIsRefusedAtOnce) {
  TempDir dir;
  fs::create_symlink("loop-b", dir.file("loop-a"));
  fs::create_symlink("loop-a", dir.file("loop-b"));
  dir.write("plain", "");
  Names names = {dir.fifo("fifo"), dir.path(), dir.file("missing/out.evt"),
                 dir.file("plain/out.evt"), dir.file("loop-a")};
  std::string device = dir.device("null", 1, 3);
  if (!device.empty()) names.push_back(device);
  Names before = dir.entries();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto start = std::chrono::steady_clock::now();
    OutputFile file;
    EXPECT_FALSE(file.open(name));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1));
  }
  EXPECT_EQ(dir.entries(), before);
}

// A write that fails (the disk full) fails the commit: the old file stays,
// and what was written goes beside it.
TEST(OutputFile, FailedWriteIsNoCommit) {
  TempDir dir;
  std::string name = dir.write("out.evt", "old text\n");
  OutputFile file;
  ASSERT_TRUE(file.open(name));
  {
    x10test::FileSizeLimit limit(4);
    EXPECT_FALSE(file.write("new text\n"));
  }
  EXPECT_FALSE(file.good());
  EXPECT_FALSE(file.write("more"));
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(file.abandon(), name + ".failed");
  EXPECT_EQ(read_file(name), "old text\n");
  EXPECT_EQ(read_file(name + ".failed"), "new ");
}

}  // namespace
}  // namespace pc
