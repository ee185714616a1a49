// The records inside the box's requests and replies, byte by byte: the
// function byte, the timer event as a slot holds it (request 3 and the
// table of request 5), request 3 around it, request 1's direct command,
// and the clock of requests 2 and 4. No I/O.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "wire/protocol.h"

namespace wire {

// A function byte: the level (0 bright .. 15 dim) in the high four bits, the
// function code in the low four. A report's house byte carries the function
// code in its low four bits the same way.
constexpr uint8_t function_byte(int function, int level) {
  return uint8_t((level & 0x0F) << 4 | (function & 0x0F));
}
constexpr int function_code(uint8_t byte) { return byte & 0x0F; }
constexpr int function_level(uint8_t byte) { return byte >> 4; }
// A house byte with function in its low four bits.
constexpr uint8_t house_function(uint8_t house, int function) {
  return uint8_t((house & 0xF0) | (function & 0x0F));
}

// A timer event's eight bytes in their order; units 1-8 come first here,
// unlike in a direct command or a report.
enum RecordByte {
  kRecordMode,
  kRecordDays,
  kRecordHour,
  kRecordMinute,
  kRecordUnits1To8,
  kRecordUnits9To16,
  kRecordHouse,
  kRecordFunction,
};
using RecordBytes = std::array<uint8_t, kRecordSize>;

struct EventRecord {
  uint8_t mode = kFree;  // kNormal ..., kFree for a free slot
  uint8_t days = 0;      // Monday bit 0 .. Sunday bit 6
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint16_t units = 0;    // unit 1 the high bit
  uint8_t house = 0;     // a house byte, as stored
  uint8_t function = 0;  // a function byte
};
// kRecordSize bytes.
EventRecord decode_record(const uint8_t* bytes);
RecordBytes encode_record(const EventRecord& record);

// Request 3's data: the slot's two address bytes, the record, and the
// checksum of the record alone.
constexpr int kDownloadAddressLow = 0;
constexpr int kDownloadAddressHigh = 1;
constexpr int kDownloadRecord = 2;
constexpr int kDownloadChecksum = kDownloadRecord + kRecordSize;

// Request 1's data: function byte, house byte, units 9-16, units 1-8, and
// at kDirectChecksum the checksum of those four.
struct DirectCommand {
  uint8_t function = 0;  // a function byte
  uint8_t house = 0;     // a house byte
  uint16_t units = 0;
};
constexpr int kDirectChecksum = 4;
DirectCommand decode_direct_command(const uint8_t* data);
// The five data bytes, checksum included.
std::vector<uint8_t> direct_command_data(const DirectCommand& command);

// Request 2's data: minutes, hours, the day bit, and the checksum of the
// three.
constexpr int kSetClockMinutes = 0;
constexpr int kSetClockHours = 1;
constexpr int kSetClockDay = 2;
constexpr int kSetClockChecksum = 3;
// Request 4's reply (kClockReplyLength bytes): the status byte, minutes,
// hours, the day bit, the base house byte, and the checksum of the four
// after the status.
constexpr int kClockMinutes = 1;
constexpr int kClockHours = 2;
constexpr int kClockDay = 3;
constexpr int kClockBaseHouse = 4;
constexpr int kClockChecksum = 5;
// What the checksum of such a reply should be.
uint8_t clock_reply_sum(const uint8_t* reply);

}  // namespace wire
