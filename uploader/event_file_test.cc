#include "uploader/event_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/brestol_sample.h"

namespace brestol {
namespace {

x10::TimerEvent record(const std::array<uint8_t, 8>& bytes) {
  return x10::decode_timer_event(bytes.data());
}

// A writer into a string, for the lines between the header and the trailer.
struct Lines {
  std::string text;
  EventFileWriter writer{
      [this](std::string_view piece) { text.append(piece); }};
};

TEST(EventFile, SampleFileByteForByte) {
  Lines file;
  std::tm now{};
  now.tm_year = 91;
  now.tm_mon = 11;
  now.tm_mday = 21;
  now.tm_wday = 6;
  now.tm_hour = 10;
  now.tm_min = 45;
  file.writer.header_date(now);
  file.writer.header_clock(10, 44, 32);
  file.writer.base_line(x10test::kSampleBase);
  for (const auto& bytes : x10test::kSampleRecords)
    file.writer.record(record(bytes));
  file.writer.text("\n* 6 events received.\n");
  EXPECT_EQ(file.text, x10test::sample_file_text());
}

TEST(EventFile, EventLineColumns) {
  struct Case {
    std::array<uint8_t, 8> bytes;
    const char* line;
  };
  const Case cases[] = {
      // Units: all, a list padded to 16, a list that fills it, one that overflows, none.
      {{8, 127, 6, 0, 0xFF, 0xFF, 0x60, 2},
       "units(ALLUNITS) on  (06:00)                             normal     everyday"},
      {{8, 127, 6, 0, 0xFE, 0x00, 0x60, 2},
       "units(1,2,3,4,5,6,7)on  (06:00)                             normal     everyday"},
      {{8, 127, 6, 0, 0x00, 0x00, 0x60, 2},
       "units()         on  (06:00)                             normal     everyday"},
      {{8, 127, 6, 0, 0x00, 0x03, 0x60, 2},
       "units(15,16)    on  (06:00)                             normal     everyday"},
      // Levels 0, 9, 10, 15 keep the mode in column 57.
      {{8, 31, 21, 30, 0x80, 0x00, 0x60, 0x95},
       "units(1)        dim (21:30)                 level(9)    normal     weekdays"},
      {{8, 31, 21, 30, 0x80, 0x00, 0x60, 0xA6},
       "units(1)        up  (21:30)                 level(10)   normal     weekdays"},
      {{8, 31, 21, 30, 0x80, 0x00, 0x60, 0xF3},
       "units(1)                      off (21:30)   level(15)   normal     weekdays"},
      // Modes other than the four leave blanks; other function codes only the time.
      {{7, 33, 1, 2, 0x80, 0x00, 0x60, 0x04},
       "units(1)                      fade(01:02)                          Mon,Sat"},
      {{8, 1, 1, 2, 0x80, 0x00, 0x60, 0x07},
       "units(1)        01:02)               normal     Mon"},
      // Days: none, bit 7 never written (and it spoils "weekdays").
      {{2, 0, 0, 0, 0x00, 0x01, 0x00, 0x06},
       "units(16)       up  (00:00)                             tomorrow   "},
      {{9, 0x9F, 0, 0, 0x00, 0x01, 0x00, 0x02},
       "units(16)       on  (00:00)                             security   Mon,Tue,Wed,Thu,Fri"},
      {{4, 0x80, 0, 0, 0x00, 0x01, 0x00, 0x02},
       "units(16)       on  (00:00)                             today      "},
      // Bytes out of range written as they are.
      {{8, 64, 100, 5, 0x00, 0x01, 0x00, 0x02},
       "units(16)       on  (100:05)                             normal     Sun"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_line(record(c.bytes)), c.line);
  }
}

TEST(EventFile, HouseLinesAndSeparators) {
  Lines file;
  const std::vector<std::array<uint8_t, 8>> records = {
      {8, 1, 1, 0, 0x80, 0x00, 0x00, 2},  // M: first record, house lines anyway
      {8, 1, 2, 0, 0x80, 0x00, 0x00, 3},  // same house and units: no separator
      {8, 1, 3, 0, 0x40, 0x00, 0x00, 2},  // other units: separator only
      {8, 1, 4, 0, 0x40, 0x00, 0x60, 2},  // A
      {8, 1, 5, 0, 0x40, 0x00, 0x00, 2},  // back to M: house lines again
      {8, 1, 6, 0, 0x40, 0x00, 0x61, 2},  // no such house byte
      {8, 1, 7, 0, 0x40, 0x00, 0xFF, 2},  // 255: house lines every time
      {8, 1, 8, 0, 0x40, 0x00, 0xFF, 2},
  };
  for (const auto& bytes : records) file.writer.record(record(bytes));
  const std::string stars(79, '*');
  const std::string expected =
      "\r\n* Change to house M\r\nHouse M\r\n" + stars + "\r\n" +
      event_line(record(records[0])) + "\r\n" + event_line(record(records[1])) +
      "\r\n" + stars + "\r\n" + event_line(record(records[2])) + "\r\n" +
      "\r\n* Change to house A\r\nHouse A\r\n" + stars + "\r\n" +
      event_line(record(records[3])) + "\r\n" +
      "\r\n* Change to house M\r\nHouse M\r\n" + stars + "\r\n" +
      event_line(record(records[4])) + "\r\n" +
      "\r\n* Change to house ?\r\nHouse ?\r\n" + stars + "\r\n" +
      event_line(record(records[5])) + "\r\n" +
      "\r\n* Change to house ?\r\nHouse ?\r\n" + stars + "\r\n" +
      event_line(record(records[6])) + "\r\n" +
      "\r\n* Change to house ?\r\nHouse ?\r\n" + stars + "\r\n" +
      event_line(record(records[7])) + "\r\n";
  EXPECT_EQ(file.text, expected);
}

// Unit mask 0 as the first set of a house needs no separator: the previous
// mask is 0 after the house lines.
TEST(EventFile, NoSeparatorForAnEmptyUnitSetAfterHouseLines) {
  Lines file;
  file.writer.record(record({8, 1, 1, 0, 0x00, 0x00, 0xE0, 2}));
  EXPECT_EQ(file.text,
            "\r\n* Change to house B\r\nHouse B\r\n" +
                event_line(record({8, 1, 1, 0, 0x00, 0x00, 0xE0, 2})) + "\r\n");
}

TEST(EventFile, HeaderClockDayOutsideTheSevenBits) {
  Lines file;
  file.writer.header_clock(7, 5, 3);
  EXPECT_EQ(file.text.substr(0, 56),
            "*      CP290 time is 07:05\r\n*      CP290 day is ??????\r\n");
}

TEST(EventFile, HouseCharacters) {
  EXPECT_EQ(house_character(0x60), 'A');
  EXPECT_EQ(house_character(0x00), 'M');
  EXPECT_EQ(house_character(0xC0), 'P');
  EXPECT_EQ(house_character(0x62), '?');  // a function code in the low bits
  EXPECT_EQ(house_character(0xFF), '?');
}

}  // namespace
}  // namespace brestol
