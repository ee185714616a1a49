// TELMIRAS's statement reader on an arbitrary command line: the bytes are
// the words as the program joins them. Reading alone touches neither the
// link nor the output.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sender/telmiras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  telmiras::Statement s = telmiras::read_statement(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (s.pair_count < 0 || s.pair_count > telmiras::kMaxPairs) std::abort();
  return 0;
}
