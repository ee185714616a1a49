// The bridge's JSON, through nlohmann's library: payloads written with
// their keys in the order given, and what the bridge reads of the
// commands Home Assistant sends and of the discovery payloads the broker
// kept. Nothing here throws: a payload that does not read is refused.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace cp290d {

// Objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;

// The value in text; a discarded one (is_discarded()) when it does not
// read whole, names a key twice in one object, or nests deeper than 32.
Json parse_json(const std::string& text);

// A payload's text, without blanks.
std::string json_text(const Json& value);

// A unit's command: {"state": "ON", "brightness": 128, ...}, or plain ON
// or OFF. state is "ON" or "OFF"; brightness 0..255 when given, else -1.
// False for anything else: text after the object, a brightness that is
// not a whole number from 0 to 255 (no fractions, no hex), a state that
// is neither word, a payload over 4096 bytes. Other keys are skipped.
bool read_command(const std::string& payload, std::string& state,
                  int& brightness);

// The components of a device discovery payload, with their platforms
// (those announced and those listed with their platform alone, to be
// removed); none when it is not JSON.
std::map<std::string, std::string> device_components(
    const std::string& payload);

// Whether a discovery payload names origin as the program that wrote it.
bool written_by(const std::string& payload, const std::string& origin);

}  // namespace cp290d
