#include "fuzz/fuzz_machine.h"

namespace x10fuzz {

FuzzPc::FuzzPc(const uint8_t* data, std::size_t size)
    : peer(data, size),
      machine(
          pc::make_virtual_clock(pc::parse_local_time("1996-06-21 07:45:30"))),
      scope(machine) {
  machine.set_line(1, pc::make_peer_line(peer, machine.clock()));
  machine.capture_output();
  machine.set_input("");
}

}  // namespace x10fuzz
