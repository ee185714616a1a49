// Where KORVAND reads an event or include file from: a file, or bytes held in
// memory. The interpreter applies the DOS text rules on top; a while loop
// repositions the source it reads, whichever form it has.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvand {

class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next byte (0..255), or -1 at the end.
  virtual int next_byte() = 0;
  // Byte offset of the next byte.
  virtual long position() const = 0;
  // The next byte read is the one at offset (0 the first).
  virtual void reposition(long offset) = 0;
};

// A file opened for reading ("rb"), closed with the source.
class FileSource final : public TextSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int next_byte() override;
  long position() const override;
  void reposition(long offset) override;

 private:
  std::FILE* file_;
};

// Bytes held by the caller for the source's life.
class MemorySource final : public TextSource {
 public:
  // bytes_left, when given, is shared with other sources: each byte read
  // takes one, and at 0 every source sharing it reads as ended.
  explicit MemorySource(std::string_view bytes,
                        std::size_t* bytes_left = nullptr)
      : bytes_(bytes), bytes_left_(bytes_left) {}

  int next_byte() override;
  long position() const override { return static_cast<long>(next_); }
  void reposition(long offset) override;

 private:
  std::string_view bytes_;
  std::size_t next_ = 0;
  std::size_t* bytes_left_;
};

// Files by name, for open_text_source to open instead of the file system's.
struct MemoryFiles {
  std::map<std::string, std::string, std::less<>> files;
  // The bytes all sources opened from here may still read together; no
  // bound when empty.
  std::optional<std::size_t> read_limit;
};

// files: what open_text_source opens from now on; null for the file system.
// The caller keeps files alive while they are in use. Result: the files in
// use before.
MemoryFiles* use_memory_files(MemoryFiles* files);

// files in use for the scope's life, then again what was in use before.
class MemoryFilesScope {
 public:
  explicit MemoryFilesScope(MemoryFiles& files)
      : previous_(use_memory_files(&files)) {}
  ~MemoryFilesScope() { use_memory_files(previous_); }
  MemoryFilesScope(const MemoryFilesScope&) = delete;
  MemoryFilesScope& operator=(const MemoryFilesScope&) = delete;

 private:
  MemoryFiles* previous_;
};

// Opens an event or include file, or null. fopen opens a directory too,
// which DOS refuses: a file whose first read fails counts as not opened.
std::unique_ptr<TextSource> open_text_source(const char* name);

}  // namespace korvand
