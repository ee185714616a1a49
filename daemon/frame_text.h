// The words of cp290d's log for requests, replies and reports: house,
// units and function, as a reader of the journal wants them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/frames.h"

namespace cp290d {

// "direct command house B units 16 dim level 7", "read clock", ...
std::string request_text(const Request& request);
// The reply (status byte and data) to a request with this code:
// "status 1", "status 1, clock Tue 07:45, base house J", ...
std::string reply_text(uint8_t code, const std::vector<uint8_t>& reply);
// "house A units 1 on", with " (bad checksum)" when it does not add up.
std::string report_text(const Report& report);

}  // namespace cp290d
