/*
 * Converts between wire bytes and the values the program works with: request lengths, house codes,
 * checksums, and request and report frames. Building and decoding a report share one checksum
 * routine and one byte order, so the two must change together.
 */
#include "wire/protocol.h"

namespace wire {

namespace {

constexpr int kDataLength[6] = {1, 5, 4, 11, 0, 0};
constexpr uint8_t kHouseBytes[16] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90,
                                     0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0,
                                     0x00, 0x80, 0x40, 0xC0};

}  // namespace

int request_data_length(uint8_t code) {
  return code <= kUploadEventTable ? kDataLength[code] : -1;
}

int house_index(uint8_t byte) {
  for (int i = 0; i < 16; ++i)
    if (kHouseBytes[i] == (byte & 0xF0)) return i;
  return 0;  // every high nibble is in the table
}

uint8_t house_byte(int index) { return kHouseBytes[index & 15]; }

char house_letter(uint8_t byte) { return char('A' + house_index(byte)); }

uint8_t sum_bytes(const uint8_t* bytes, int count) {
  // Wrapping at 256 is left to the final cast.
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return uint8_t(sum);
}

std::vector<uint8_t> Request::frame() const {
  std::vector<uint8_t> bytes(kPreambleLength, 0xFF);
  bytes.push_back(code);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::array<uint8_t, kReportLength> report_body(uint8_t house_function,
                                               uint16_t units) {
  // Units go low byte first: units 3 and 12 make 0x2010, sent as 0x10, 0x20.
  std::array<uint8_t, kReportLength> body = {
      1, house_function, uint8_t(units & 0xFF), uint8_t(units >> 8), 0, 0};
  // The leading 1 stays out of the sum.
  body[5] = sum_bytes(&body[1], 4);
  return body;
}

// Reads six bytes from body. A bad checksum only clears checksum_ok; the other fields are filled
// regardless, so callers must test it.
Report decode_report(const uint8_t* body) {
  Report r;
  r.house = house_index(body[1]);
  r.function = body[1] & 0x0F;
  r.units = uint16_t(body[3] << 8 | body[2]);
  r.checksum_ok = sum_bytes(body + 1, 4) == body[5];
  return r;
}

}  // namespace wire
