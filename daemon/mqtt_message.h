// A message for the broker, as the bridge makes it and the MQTT link
// sends it: the one type the two share.
#pragma once

#include <string>

namespace cp290d {

struct Publish {
  std::string topic;
  std::string payload;
  bool retain = true;
};

}  // namespace cp290d
