// Every reader of CP290 replies fed arbitrary bytes: the first byte picks
// the request, the rest is what the box sends back.
#include "download/korvand.h"
#include "download/run_state.h"
#include "link/free_slots.h"
#include "fuzz/fuzz_machine.h"
#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/link.h"

namespace {

void run_request(int which) {
  int hours = 0, minutes = 0, day = 0;
  switch (which % 6) {
    case 0: x10::download_base_house_code(9); break;
    case 1:
      x10::send_direct_command(x10::kDim, 1, 0x1040, 7);
      x10::await_direct_reply(1);
      break;
    case 2:
      x10::send_direct_command(x10::kOn, 1, 0x8000, 0);
      x10::await_direct_reply(0);
      break;
    case 3:
      x10::download_timer_event(127, x10::kNormal, x10::kEveryDay, 17, 30,
                                0x1040, 9, 0, x10::kOn);
      break;
    case 4: x10::read_cp290_clock(hours, minutes, day); break;
    case 5:
      x10::scan_event_table();
      x10::count_free_slots();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  x10fuzz::FuzzPc pc(data + 1, size - 1);
  korvand::start_run();
  korvand::run_state.quiet_mode = 1;
  x10::open_link(1, 0, x10::kReplyTimeout);
  run_request(data[0]);
  x10::close_link();
  pc.machine.take_output();
  return 0;
}
