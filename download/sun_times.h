// Sunrise and sunset for the PC's date at a latitude and longitude, defined
// as the macros sunrise and sunset once both coordinates are known.
#pragma once

#include <cstdint>

#include "download/macro_table.h"

namespace korvand {

enum class Coordinate { latitude, longitude };

void set_sun_coordinate(Coordinate which, int16_t& latitude, int16_t& longitude,
                        MacroTable& table, const char* line, const char* token);
// selector 'r'/'R' sunrise, 's'/'S' sunset; "NO:SUN" when there is none.
const char* sun_time(int latitude, int longitude, char selector);
const char* format_sun_time(double hours, int offset);

}  // namespace korvand
