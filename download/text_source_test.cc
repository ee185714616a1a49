#include "download/text_source.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace korvand {
namespace {

// The bytes up to the end, then those from offset 2 again.
std::string read_and_reread(TextSource& source) {
  std::string text;
  for (int c; (c = source.next_byte()) >= 0;) text += static_cast<char>(c);
  text += '|';
  source.reposition(2);
  for (int c; (c = source.next_byte()) >= 0;) text += static_cast<char>(c);
  return text;
}

TEST(TextSource, FileAndMemoryFormsReadAlike) {
  const std::string bytes(
      "ab\r\n\xFF\x1A"
      "c",
      7);
  const std::string expected = bytes + "|" + bytes.substr(2);
  MemorySource memory(bytes);
  EXPECT_EQ(read_and_reread(memory), expected);

  x10test::TempDir dir;
  std::unique_ptr<TextSource> file =
      open_text_source(dir.write("t.evt", bytes).c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(read_and_reread(*file), expected);
  EXPECT_EQ(open_text_source(dir.path().c_str()), nullptr);  // a directory
  EXPECT_EQ(open_text_source(dir.file("none.evt").c_str()), nullptr);
}

TEST(TextSource, SourcesShareOneReadLimit) {
  std::size_t left = 3;
  MemorySource a("abc", &left);
  MemorySource b("xyz", &left);
  EXPECT_EQ(a.next_byte(), 'a');
  EXPECT_EQ(a.next_byte(), 'b');
  EXPECT_EQ(b.next_byte(), 'x');
  EXPECT_EQ(a.next_byte(), -1);
  b.reposition(0);
  EXPECT_EQ(b.next_byte(), -1);
  EXPECT_EQ(left, 0u);
}

TEST(TextSource, MemoryFilesStandInForTheFileSystem) {
  x10test::TempDir dir;
  const std::string disk = dir.write("disk.evt", "on disk");
  const std::string kept = dir.file("kept.evt");
  MemoryFiles files;
  files.files[kept] = "in memory";
  files.read_limit = 4;
  {
    MemoryFilesScope scope(files);
    std::unique_ptr<TextSource> source = open_text_source(kept.c_str());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(read_and_reread(*source), "in m|");
    EXPECT_EQ(open_text_source(disk.c_str()), nullptr);
  }
  std::unique_ptr<TextSource> source = open_text_source(disk.c_str());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(read_and_reread(*source), "on disk| disk");
  EXPECT_EQ(open_text_source(kept.c_str()), nullptr);
}

}  // namespace
}  // namespace korvand
