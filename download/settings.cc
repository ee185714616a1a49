/*
 * Owns the one global settings object and resets it by assigning a fresh one.
 */
#include "download/settings.h"

namespace korvand {

RunSettings settings;

void reset_settings() { settings = RunSettings{}; }

}  // namespace korvand
