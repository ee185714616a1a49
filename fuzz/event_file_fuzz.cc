// The event-file interpreter on arbitrary files, in a test run. A `while`
// whose condition stays true loops for ever by design, so the file is read
// from memory with a bound on the bytes read per input: every line run reads
// at least one byte, so at most that many lines run and such a loop ends as
// if the file had ended there.
#include <cstddef>
#include <cstdint>

#include "download/korvand.h"
#include "download/text_source.h"
#include "fuzz/fuzz_machine.h"

namespace {

// A short name, so that the fuzzer can find a file that includes itself.
constexpr const char kEventFile[] = "f.evt";
constexpr std::size_t kMaxBytesRead = 1 << 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The event file (and itself as an include file) is the only file there is.
  korvand::MemoryFiles files;
  files.files[kEventFile].assign(reinterpret_cast<const char*>(data), size);
  files.read_limit = kMaxBytesRead;
  korvand::MemoryFilesScope scope(files);
  x10fuzz::FuzzPc pc(nullptr, 0);
  korvand::korvand_run(
      {"-n", "-q", "-d", kEventFile});  // starts with start_run
  pc.machine.take_output();
  return 0;
}
