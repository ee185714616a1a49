// The requests cp290d sends of its own accord, by kind: the upkeep asks
// for them, the line queue carries the kind with each, and the service
// acts on how each ended.
#pragma once

namespace cp290d {

enum class OwnRequest {
  kNone,
  kHeartbeat,  // the box's clock read when the line is idle
  kCommand,    // a bridge's direct command
  kSetClock,   // the box's clock set on the host's second 0
  kTableRead,  // the box's event table, for the bridge's schedule
};

}  // namespace cp290d
