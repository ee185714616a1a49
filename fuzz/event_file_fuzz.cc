// The event-file interpreter on arbitrary files, in a test run. A `while`
// whose condition stays true loops for ever by design, so the file is read
// from memory with a bound on the bytes read per input: every line run reads
// at least one byte, so at most that many lines run and such a loop ends as
// if the file had ended there.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "download/korvand.h"
#include "fuzz/fuzz_machine.h"
#include "link/link.h"

namespace {

// A short name, so that the fuzzer can find a file that includes itself.
constexpr const char kEventFile[] = "f.evt";
constexpr size_t kMaxBytesRead = 1 << 14;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_bytes_read = 0;
bool g_running = false;

struct Reader {
  size_t position = 0;
};

ssize_t read_input(void* cookie, char* buffer, size_t size) {
  Reader* reader = static_cast<Reader*>(cookie);
  if (reader->position >= g_size || g_bytes_read >= kMaxBytesRead) return 0;
  size_t n = std::min({size, g_size - reader->position, kMaxBytesRead - g_bytes_read});
  std::memcpy(buffer, g_data + reader->position, n);
  reader->position += n;
  g_bytes_read += n;
  return ssize_t(n);
}

int seek_input(void* cookie, off64_t* offset, int whence) {
  Reader* reader = static_cast<Reader*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(reader->position)
                                                             : off64_t(g_size);
  off64_t target = base + *offset;
  if (target < 0) return -1;
  reader->position = size_t(target);
  *offset = target;
  return 0;
}

int close_input(void* cookie) {
  delete static_cast<Reader*>(cookie);
  return 0;
}

}  // namespace

// While an input runs, the event file (and itself as an include file) is the
// only file there is; outside that, the fuzzer's own files open as usual.
extern "C" FILE* fopen(const char* path, const char* mode) {
  if (!g_running) {
    using Open = FILE* (*)(const char*, const char*);
    static Open real_fopen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
    return real_fopen(path, mode);
  }
  if (std::strcmp(path, kEventFile) != 0 || mode[0] != 'r') {
    errno = ENOENT;
    return nullptr;
  }
  return fopencookie(new Reader, mode, {read_input, nullptr, seek_input, close_input});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_bytes_read = 0;
  g_running = true;
  x10fuzz::FuzzPc pc(nullptr, 0);
  x10::reset_link();
  korvand::korvand_run({"-n", "-q", "-d", kEventFile});
  pc.machine.take_output();
  g_running = false;
  return 0;
}
