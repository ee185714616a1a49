// BRESTOL: reads the CP290's base house code, clock and timer events and
// writes them as a new event file that KORVAND can download again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/event_table.h"
#include "uploader/event_file.h"

namespace brestol {

// args without the program name. Exit code: 0 help, or the file written and
// the upload's checksum matched; 1 command-line error; 2 the file could not
// be created or written; 3 a failed exchange with the CP290. A Control-Break
// quit ends it through pc::dos_exit.
int brestol_run(const std::vector<std::string>& args);

using x10::ReadByte;

// The event-table reply after its sync: the status byte, which must be 1,
// the 128 slot entries and the end checksum, written to file as the used
// slots' lines, the error texts and the trailer. Reading stops at the first byte that does not
// come; the end checksum then counts as not received (-1). screen, when
// set, gets the progress marks (unless quiet) and the screen's messages.
// 0 when the checksum matched, else 3.
int receive_event_table(const ReadByte& read, EventFileWriter& file,
                        const TextSink& screen, bool quiet);

// For fuzzing, without a port: the file text that receive_event_table
// writes for reply bytes (status byte first); bytes past size do not come.
// result, when set, gets its result.
std::string table_text(const uint8_t* reply, std::size_t size,
                       int* result = nullptr);

}  // namespace brestol
