// The CP290's wire as the box sees it: the requests and their lengths, house
// bytes, unit bits, function and mode codes, event slots, checksums and the
// report frame (the records inside requests and replies are in records.h).
// The simulator answers with these and the daemon reads the line with them;
// link/ keeps the DOS driver's own reading, so a test that sets one against
// the other is an independent check. No I/O, no clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire {

enum RequestCode : uint8_t {
  kSetBaseHouseCode = 0,
  kDirectCommand = 1,
  kSetClock = 2,
  kDownloadTimerEvent = 3,
  kReadClock = 4,
  kUploadEventTable = 5,
};
// Data bytes after request code 0..5; -1 for any other code.
int request_data_length(uint8_t code);

enum FunctionCode : uint8_t { kOn = 2, kOff = 3, kFade = 4, kDim = 5, kUp = 6 };
enum Mode : uint8_t { kTomorrow = 2, kToday = 4, kNormal = 8, kSecurity = 9 };
// A day mask: Monday bit 0 .. Sunday bit 6; bit 7 is no day.
constexpr uint8_t kEveryDay = 0x7F;

constexpr int kPreambleLength = 16;  // 0xFF bytes the programs send
constexpr int kMinPreamble = 2;      // as many as the box needs
constexpr int kSyncLength = 6;       // 0xFF bytes before every frame of the box
constexpr int kBytesPerSecond = 60;  // 600 baud, 10 bits a byte

constexpr uint8_t kStatusAccepted = 1;
// Status, minutes, hours, day bit, base house byte, checksum.
constexpr int kClockReplyLength = 6;

constexpr int kSlotCount = 128;
constexpr int kRecordSize = 8;
constexpr uint8_t kFree = 0xFF;  // first byte of a free slot
// The slot of request 3's two address bytes.
inline int slot_of_address(uint8_t low, uint8_t high) {
  return low >> 3 | (high & 3) << 5;
}

// House index 0..15 (A..P) of a house byte, its low four bits ignored.
int house_index(uint8_t byte);
uint8_t house_byte(int index);  // index taken modulo 16
char house_letter(uint8_t byte);
// Unit 1..16 in a unit mask: unit 1 is the high bit.
constexpr uint16_t unit_bit(int unit) { return uint16_t(1u << (16 - unit)); }

uint8_t sum_bytes(const uint8_t* bytes, int count);  // modulo 256

// A request as the box is sent it.
struct Request {
  uint8_t code = 0;
  std::vector<uint8_t> data;
  // Sixteen 0xFF, the code and the data.
  std::vector<uint8_t> frame() const;
};

// A report frame after its sync: 1, house byte with the function code in
// its low four bits, units 9-16, units 1-8, 0, checksum of the four before.
constexpr int kReportLength = 6;
std::array<uint8_t, kReportLength> report_body(uint8_t house_function,
                                               uint16_t units);

struct Report {
  int house = 0;  // index 0..15
  int function = 0;
  uint16_t units = 0;
  bool checksum_ok = false;
};
Report decode_report(const uint8_t* body);

// How long bytes take on the box's line.
inline int64_t line_ms(size_t bytes) {
  return int64_t(bytes) * 1000 / kBytesPerSecond;
}

// How long a request with code 0..5 takes to reach the box.
inline int64_t request_ms(uint8_t code) {
  return line_ms(size_t(kPreambleLength + 1 + request_data_length(code)));
}

}  // namespace wire
