// What the box may send in the wait for a status-only reply, and the status
// a reader must take from it (-1: none). The programs' link and cp290d's
// frame reader are both run against this one table.
#pragma once

#include <cstdint>

#include "tests/support/frames.h"

namespace x10test {

// House A on, unit 1, the first byte 1: it would pass for an accepted status.
inline const Bytes kWaitReport =
    concat({kSync, {0x01, 0x62, 0x00, 0x80, 0x00, 0xE2}});

struct StatusWaitCase {
  const char* name;
  Bytes reply;
  int64_t gap_ms;  // between the bytes; 17 is the line rate at 600 baud
  int result;
};

// clang-format off
inline const StatusWaitCase kStatusWaitCases[] = {
    {"report, then refused", concat({kWaitReport, kSync, {0x00}}), 0, 0},
    {"report, then accepted", concat({kWaitReport, kSync, {0x01}}), 0, 1},
    {"at line rate, refused", concat({kWaitReport, kSync, {0x00}}), 17, 0},
    {"at line rate, accepted", concat({kWaitReport, kSync, {0x01}}), 17, 1},
    {"two reports, then refused", concat({kWaitReport, kWaitReport, kSync, {0x00}}), 0, 0},
    {"three reports", concat({kWaitReport, kWaitReport, kWaitReport, kSync, {0x01}}), 0, -1},
    {"report, no reply", kWaitReport, 0, -1},
    {"report cut", concat({kSync, {0x01, 0x62, 0x00}}), 0, -1},
    {"reply, then a report", concat({kSync, {0x00}, kWaitReport}), 0, 0},
    {"reply, then a report at line rate", concat({kSync, {0x01}, kWaitReport}), 17, 1},
};
// clang-format on

}  // namespace x10test
