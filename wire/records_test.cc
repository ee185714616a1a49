#include "wire/records.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace wire {
namespace {

TEST(WireRecords, FunctionByte) {
  EXPECT_EQ(function_byte(kDim, 11), 0xB5);
  EXPECT_EQ(function_code(0xB5), kDim);
  EXPECT_EQ(function_level(0xB5), 11);
  EXPECT_EQ(function_byte(kOn, 0), kOn);
  EXPECT_EQ(function_byte(kUp, 15), 0xF6);
  for (int level = 0; level < 16; ++level)
    EXPECT_EQ(function_byte(kOff, level),
              level * 16 + kOff);  // as the link forms it
  EXPECT_EQ(house_function(house_byte(9) | 0x0C, kOff),
            0xF3);  // J, its low bits replaced
}

// House J, units 4 and 10, on, level 0, normal, every day, 17:30: the
// bytes and checksum the box's documentation gives.
TEST(WireRecords, DocumentedDownload) {
  const std::vector<uint8_t> data = {0x00, 0x00, 0x08, 0x7F, 0x11, 0x1E,
                                     0x10, 0x40, 0xF0, 0x02, 0xF8};
  ASSERT_EQ(data.size(), size_t(request_data_length(kDownloadTimerEvent)));
  EventRecord r = decode_record(&data[kDownloadRecord]);
  EXPECT_EQ(r.mode, kNormal);
  EXPECT_EQ(r.days, 0x7F);
  EXPECT_EQ(r.hour, 17);
  EXPECT_EQ(r.minute, 30);
  EXPECT_EQ(r.units, unit_bit(4) | unit_bit(10));
  EXPECT_EQ(house_index(r.house), 9);
  EXPECT_EQ(function_code(r.function), kOn);
  EXPECT_EQ(function_level(r.function), 0);
  EXPECT_EQ(sum_bytes(&data[kDownloadRecord], kRecordSize),
            data[kDownloadChecksum]);
  RecordBytes bytes = encode_record(r);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), &data[kDownloadRecord]));

  // The same units in a direct command: units 9-16 first.
  std::vector<uint8_t> direct =
      direct_command_data({function_byte(kOn, 0), house_byte(9), r.units});
  EXPECT_EQ(direct, (std::vector<uint8_t>{0x02, 0xF0, 0x40, 0x10, 0x42}));
  ASSERT_EQ(direct.size(), size_t(request_data_length(kDirectCommand)));
  DirectCommand c = decode_direct_command(direct.data());
  EXPECT_EQ(c.function, 0x02);
  EXPECT_EQ(c.house, 0xF0);
  EXPECT_EQ(c.units, r.units);
}

// Any eight bytes read back as they were, so a record stored or sent on
// keeps the bits the box may rely on.
TEST(WireRecords, BytesRoundTrip) {
  // clang-format off
  const RecordBytes cases[] = {
      {0x09, 0x41, 0x12, 0x14, 0x00, 0x01, 0x43, 0x03},  // security, Mon+Sun, unit 16
      {0x04, 0x80, 0x17, 0x3B, 0x80, 0x00, 0x6F, 0xF6},  // odd day and house bits kept
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  // clang-format on
  for (const RecordBytes& bytes : cases) {
    EventRecord r = decode_record(bytes.data());
    EXPECT_EQ(encode_record(r), bytes);
    EXPECT_EQ(r.units >> 8, bytes[kRecordUnits1To8]);
    DirectCommand c = decode_direct_command(bytes.data());
    std::vector<uint8_t> again = direct_command_data(c);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + kDirectChecksum,
                           bytes.begin()));
    EXPECT_EQ(again[kDirectChecksum], sum_bytes(bytes.data(), kDirectChecksum));
  }
}

// Status 1, Tuesday 17:30, base house J, and the checksum of the four.
TEST(WireRecords, ClockReply) {
  const uint8_t reply[kClockReplyLength] = {0x01, 0x1E, 0x11, 0x02, 0xF0, 0x21};
  EXPECT_EQ(reply[kClockMinutes], 30);
  EXPECT_EQ(reply[kClockHours], 17);
  EXPECT_EQ(reply[kClockDay], 0x02);  // Tuesday
  EXPECT_EQ(house_letter(reply[kClockBaseHouse]), 'J');
  EXPECT_EQ(clock_reply_sum(reply), reply[kClockChecksum]);
}

}  // namespace
}  // namespace wire
