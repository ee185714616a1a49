// KORVAND: downloads the timer events of an event file to the CP290. Parses
// the command line, shows the help screen, and carries out the run: link,
// event file, clock options, built-in constants, append scan, interpretation,
// summary, macro listing.
#pragma once

#include <string>
#include <vector>

namespace korvand {

// args: the arguments after the program name. Result: the exit status (low 8 bits).
// Every call starts from fresh run settings and an empty free-slot table.
int korvand_run(const std::vector<std::string>& args);

}  // namespace korvand
