#include "download/text_source.h"

namespace korvand {
namespace {

MemoryFiles* memory_files = nullptr;

}  // namespace

int FileSource::next_byte() {
  int c = std::getc(file_);
  return c == EOF ? -1 : c;
}

long FileSource::position() const { return std::ftell(file_); }

void FileSource::reposition(long offset) {
  std::fseek(file_, offset, SEEK_SET);
}

int MemorySource::next_byte() {
  if (next_ >= bytes_.size()) return -1;
  if (bytes_left_) {
    if (*bytes_left_ == 0) return -1;
    --*bytes_left_;
  }
  return static_cast<unsigned char>(bytes_[next_++]);
}

void MemorySource::reposition(long offset) {
  next_ = offset < 0 ? 0 : static_cast<std::size_t>(offset);
}

MemoryFiles* use_memory_files(MemoryFiles* files) {
  MemoryFiles* previous = memory_files;
  memory_files = files;
  return previous;
}

std::unique_ptr<TextSource> open_text_source(const char* name) {
  if (memory_files) {
    auto found = memory_files->files.find(std::string_view(name));
    if (found == memory_files->files.end()) return nullptr;
    std::optional<std::size_t>& limit = memory_files->read_limit;
    return std::make_unique<MemorySource>(found->second,
                                          limit ? &*limit : nullptr);
  }
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return nullptr;
  if (std::fgetc(file) == EOF && std::ferror(file)) {
    std::fclose(file);
    return nullptr;
  }
  std::rewind(file);
  return std::make_unique<FileSource>(file);
}

}  // namespace korvand
