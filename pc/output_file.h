// A file a program writes in full or not at all: the bytes go into a
// temporary file beside the target, which takes the target's name only when
// the program says the file is complete. A file already there is therefore
// never left half written. A symbolic link at the name is followed, as a
// shell redirection would; only a regular file (or none yet) can be the
// target: a FIFO or a device is refused without waiting for a reader.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an open file not committed is kept as by abandon()
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // true when open for writing: the name (through its links) is a regular
  // file this process may write, or nothing yet, and its folder takes a
  // temporary file. false (nothing created) otherwise.
  bool open(const std::string& name);
  // false once a write has failed; later writes are dropped.
  bool write(std::string_view bytes);
  bool good() const { return fd_ >= 0 && !failed_; }
  // Whether a file was at the name when it was opened.
  bool existed() const { return existed_; }

  // The complete file takes the name (keeping an old file's mode and
  // owner). false when a write, the sync or the rename failed; the file is
  // then still open, for abandon().
  bool commit();
  // The file is not complete. When a file was at the name it stays as it
  // was, and the bytes written go to the name with ".failed" added; with
  // none, they stay under the name. The path they went to ("" when even
  // that failed).
  std::string abandon();

 private:
  int fd_ = -1;
  bool failed_ = false;
  bool existed_ = false;
  std::string target_;  // the name with its links followed
  std::string temporary_;
};

}  // namespace pc
