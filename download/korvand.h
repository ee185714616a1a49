// KORVAND: downloads the timer events of an event file to the CP290. Parses
// the command line, shows the help screen, and carries out the run: link,
// event file, clock options, built-in constants, append scan, interpretation,
// summary, macro listing.
#pragma once

#include <string>
#include <vector>

namespace korvand {

// Everything a run starts from, in this order: the link and the serial
// driver (both closed, the ports' blocks as at program start), the run
// state, the free slots, the held events of update mode, and the download
// trace on the fresh state. Leaves the stand-in PC alone, so a peer set
// up on it before the run stays.
void start_run();

// args: the arguments after the program name. Result: the exit status (low 8
// bits). Every call begins with start_run.
int korvand_run(const std::vector<std::string>& args);

}  // namespace korvand
