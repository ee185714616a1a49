// The six events of BRESTOL's sample file, as the box holds them (base J,
// Saturday 10:44, the PC at Sat Dec 21 10:45:00 1991), and the file BRESTOL
// writes for them, line by line without the CR LF line ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace x10test {

inline constexpr uint8_t kSampleBase = 0xF0;  // J
inline constexpr const char* kSamplePcTime = "1991-12-21 10:45:00";

// Mode, days, hour, minute, units 1-8, units 9-16, house, function.
// clang-format off
inline const std::vector<std::array<uint8_t, 8>> kSampleRecords = {
    {0x08, 0x1F, 6, 0, 0x10, 0x00, 0xF0, 0x02},    // J4 on 06:00 normal weekdays
    {0x08, 0x1F, 7, 15, 0x10, 0x00, 0xF0, 0x03},   // J4 off 07:15
    {0x08, 0x60, 8, 30, 0x10, 0x00, 0xF0, 0x55},   // J4 dim 08:30 level 5 Sat,Sun
    {0x09, 0x7F, 18, 5, 0xFF, 0xFF, 0xB0, 0xC5},   // L all units dim level 12 security
    {0x04, 0x15, 23, 59, 0xC0, 0x40, 0xB0, 0x04},  // L1,2,10 fade today Mon,Wed,Fri
    {0x02, 0x00, 0, 0, 0x00, 0x01, 0x00, 0x06},    // M16 up 00:00 tomorrow, no days
};
// clang-format on

inline const std::vector<std::string> kSampleLines = {
    "******************************************************************************",
    "*  X10 Powerhouse event status for Sat Dec 21 10:45:00 1991",
    "*      CP290 time is 10:44",
    "*      CP290 day is Saturday",
    "*  This event file, created by BRESTOL v3.00, may be downloaded with KORVAND.",
    "******************************************************************************",
    "Base J",
    "",
    "* Change to house J",
    "House J",
    "*******************************************************************************",
    "units(4)        on  (06:00)                             normal     weekdays",
    "units(4)                      off (07:15)               normal     weekdays",
    "units(4)        dim (08:30)                 level(5)    normal     Sat,Sun",
    "",
    "* Change to house L",
    "House L",
    "*******************************************************************************",
    "units(ALLUNITS) dim (18:05)                 level(12)   security   everyday",
    "*******************************************************************************",
    "units(1,2,10)                 fade(23:59)               today      Mon,Wed,Fri",
    "",
    "* Change to house M",
    "House M",
    "*******************************************************************************",
    "units(16)       up  (00:00)                             tomorrow   ",
    "",
    "* 6 events received.",
};

// The whole file: each line with CR LF.
inline std::string sample_file_text() {
  std::string text;
  for (const std::string& line : kSampleLines) text += line + "\r\n";
  return text;
}

}  // namespace x10test
