// cp290d's defaults, each written once: the command line, its usage text
// and the options of the parts it sets up all take them from here.
#pragma once

namespace cp290d {

constexpr int kDefaultHeartbeatS = 60;        // the box's clock read when idle
constexpr int kDefaultHeartbeatFailures = 2;  // in a row: the box unreachable
constexpr int kDefaultReplyTimeoutMs = 3000;  // the box silent: line freed
constexpr int kDefaultMqttPort = 1883;

}  // namespace cp290d
