// The event-file interpreter on arbitrary files, in a test run. A `while`
// whose condition stays true loops for ever by design: run with -timeout
// and read a timeout report with that in mind.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "download/korvand.h"
#include "fuzz/fuzz_machine.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/event_file_fuzz." + std::to_string(getpid()) + ".evt";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  x10fuzz::FuzzPc pc(nullptr, 0);
  x10::reset_link();
  korvand::korvand_run({"-n", "-q", "-d", path});
  pc.machine.take_output();
  return 0;
}
