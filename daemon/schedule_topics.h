// The schedule select's topics, after the bridge's TOPIC/: what the
// bridge announces and what the select publishes on.
#pragma once

namespace cp290d {

namespace schedule_topic {
constexpr const char kCommand[] = "schedule/set";
constexpr const char kState[] = "schedule/state";
constexpr const char kAttributes[] = "schedule/attributes";
constexpr const char kLastUpdate[] = "schedule/last_update";
constexpr const char kLastUpdateAttributes[] =
    "schedule/last_update/attributes";
}  // namespace schedule_topic

}  // namespace cp290d
