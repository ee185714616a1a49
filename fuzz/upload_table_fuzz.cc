// BRESTOL's table reader on an arbitrary event-table reply (status byte
// first, then slot entries and the end checksum, cut wherever the input
// ends), through the file writer into text.
#include <cstdint>
#include <cstdlib>

#include "uploader/brestol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int result = -1;
  std::string text = brestol::table_text(data, size, &result);
  if (result != 0 && result != 3) std::abort();
  return 0;
}
