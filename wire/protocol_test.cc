/*
 * Checks the protocol helpers against literal byte values, and report building against report
 * decoding, so a mistake shared by both directions still shows up in the expected bytes.
 */
#include "wire/protocol.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(WireProtocol, RequestLengthsAndFrame) {
  const int lengths[] = {1, 5, 4, 11, 0, 0};
  // Covers the whole byte range, so a code past the length table must give -1.
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(request_data_length(uint8_t(code)),
              code <= 5 ? lengths[code] : -1)
        << code;
  std::vector<uint8_t> frame(16, 0xFF);
  frame.push_back(kSetBaseHouseCode);
  frame.push_back(0x60);
  EXPECT_EQ((Request{kSetBaseHouseCode, {0x60}}.frame()), frame);
}

TEST(WireProtocol, HouseBytesUnitBitsAndSlots) {
  // A is 0x60, P is 0xC0; the low four bits (a function code) are ignored.
  EXPECT_EQ(house_byte(0), 0x60);
  EXPECT_EQ(house_byte(15), 0xC0);
  EXPECT_EQ(house_byte(16), 0x60);
  for (int i = 0; i < 16; ++i) {
    // kDim puts 5 in the low four bits, which the lookup has to mask off.
    EXPECT_EQ(house_index(uint8_t(house_byte(i) | kDim)), i);
    EXPECT_EQ(house_letter(house_byte(i)), 'A' + i);
  }
  EXPECT_EQ(unit_bit(1), 0x8000);
  EXPECT_EQ(unit_bit(9), 0x0080);
  EXPECT_EQ(unit_bit(16), 0x0001);
  // The low byte gives five bits of the slot and the high byte two: 0xF8, 3 is 31 + 96 = 127. In
  // the last row 0xFC has both used bits clear, leaving slot 1.
  const struct {
    uint8_t low, high;
    int slot;
  } slots[] = {{0x00, 0, 0},
               {0xF8, 0, 31},
               {0x00, 1, 32},
               {0xF8, 3, 127},
               {0x08, 0xFC, 1}};
  for (const auto& s : slots) EXPECT_EQ(slot_of_address(s.low, s.high), s.slot);
}

TEST(WireProtocol, ReportBodyReadsBack) {
  uint8_t sum_input[] = {0xF0, 0x20, 0x25};
  // The full sum is 0x135.
  EXPECT_EQ(sum_bytes(sum_input, 3), 0x35);  // modulo 256
  auto body = report_body(uint8_t(house_byte(2) | kOff),
                          uint16_t(unit_bit(3) | unit_bit(12)));
  EXPECT_EQ(body,
            (std::array<uint8_t, kReportLength>{1, 0x23, 0x10, 0x20, 0, 0x53}));
  Report r = decode_report(body.data());
  EXPECT_EQ(r.house, 2);
  EXPECT_EQ(r.function, kOff);
  EXPECT_EQ(r.units, unit_bit(3) | unit_bit(12));
  EXPECT_TRUE(r.checksum_ok);
  // Only the checksum byte changes, so the failure comes from the comparison alone.
  ++body[5];
  EXPECT_FALSE(decode_report(body.data()).checksum_ok);
}

}  // namespace
}  // namespace wire
