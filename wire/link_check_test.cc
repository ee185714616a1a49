// The box's reading of the wire against the DOS driver's: link/ is written
// as the programs are specified, wire/ as the box reads the line. Neither
// uses the other, so where they agree here both are likely right.
#include <gtest/gtest.h>

#include <vector>

#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/event_table.h"
#include "link/link.h"
#include "tests/support/test_pc.h"
#include "wire/protocol.h"
#include "wire/request_reader.h"

namespace {

TEST(WireAgainstLink, CodesAndBytes) {
  const std::pair<int, int> same[] = {
      {x10::kSetBaseHouseCode, wire::kSetBaseHouseCode},
      {x10::kDirectCommand, wire::kDirectCommand},
      {x10::kSetClock, wire::kSetClock},
      {x10::kDownloadTimerEvent, wire::kDownloadTimerEvent},
      {x10::kReadClock, wire::kReadClock},
      {x10::kUploadEventTable, wire::kUploadEventTable},
      {x10::kOn, wire::kOn}, {x10::kOff, wire::kOff}, {x10::kFade, wire::kFade},
      {x10::kDim, wire::kDim}, {x10::kUp, wire::kUp},
      {x10::kNormal, wire::kNormal}, {x10::kSecurity, wire::kSecurity},
      {x10::kToday, wire::kToday}, {x10::kTomorrow, wire::kTomorrow},
      {x10::kFreeSlot, wire::kFree}, {x10::kSlotCount, wire::kSlotCount},
      {x10::kReportLength, wire::kReportLength},
  };
  for (const auto& [link, box] : same) EXPECT_EQ(link, box);
  for (int house = 0; house < 16; ++house) {
    EXPECT_EQ(x10::house_byte(house), wire::house_byte(house));
    EXPECT_EQ(x10::house_letter(x10::house_byte(house)), wire::house_letter(wire::house_byte(house)));
  }
  for (int unit = 1; unit <= 16; ++unit) EXPECT_EQ(x10::unit_bit(unit), wire::unit_bit(unit));
  for (int slot = 0; slot < x10::kSlotCount; ++slot)
    EXPECT_EQ(wire::slot_of_address(x10::slot_address_low(slot), x10::slot_address_high(slot)), slot);
}

// Every request the link sends is one whole request to the box's reader,
// with the fields the link put in it.
TEST(WireAgainstLink, RequestsTheLinkSends) {
  x10test::TestPc pc;  // Tuesday 07:45:30
  x10::reset_link();
  x10::open_link(1, 0, 3);
  auto read = [&pc](uint8_t code) {
    pc::idle(pc::monotonic_ms() + 1000);
    wire::RequestReader reader;
    int complete = 0;
    for (uint8_t b : pc.peer.received()) {
      wire::RequestReader::Step step = reader.feed(b);
      EXPECT_NE(step, wire::RequestReader::kStray);
      EXPECT_NE(step, wire::RequestReader::kUnknownCode);
      complete += step == wire::RequestReader::kComplete;
    }
    pc.peer.clear_received();
    EXPECT_EQ(complete, 1) << int(code);
    EXPECT_EQ(reader.preamble(), wire::kPreambleLength) << int(code);
    EXPECT_EQ(reader.request().code, code);
    EXPECT_EQ(reader.request().data.size(), size_t(wire::request_data_length(code))) << int(code);
    return reader.request().data;
  };

  x10::download_base_house_code(9);
  EXPECT_EQ(read(wire::kSetBaseHouseCode), std::vector<uint8_t>{wire::house_byte(9)});

  x10::send_direct_command(x10::kDim, 2, x10::unit_bit(5), 11);
  std::vector<uint8_t> d = read(wire::kDirectCommand);
  EXPECT_EQ(d[0] & 0x0F, wire::kDim);
  EXPECT_EQ(d[0] >> 4, 11);
  EXPECT_EQ(wire::house_index(d[1]), 2);
  EXPECT_EQ(d[3] << 8 | d[2], wire::unit_bit(5));
  EXPECT_EQ(wire::sum_bytes(d.data(), 4), d[4]);

  x10::set_cp290_clock_from_dos(0);
  d = read(wire::kSetClock);
  EXPECT_EQ((std::vector<uint8_t>(d.begin(), d.begin() + 3)), (std::vector<uint8_t>{45, 7, 0x02}));
  EXPECT_EQ(wire::sum_bytes(d.data(), 3), d[3]);

  x10::download_timer_event(77, x10::kSecurity, 0x41, 18, 20, x10::unit_bit(16), 4, 0, x10::kOff);
  d = read(wire::kDownloadTimerEvent);
  EXPECT_EQ(wire::slot_of_address(d[0], d[1]), 77);
  EXPECT_EQ(d[2], wire::kSecurity);
  EXPECT_EQ(wire::sum_bytes(&d[2], wire::kRecordSize), d[10]);

  int hours = 0, minutes = 0, day = 0;
  x10::read_cp290_clock(hours, minutes, day);
  read(wire::kReadClock);

  x10::EventTable table;
  x10::upload_event_table(table);
  read(wire::kUploadEventTable);
  x10::close_link();
  x10::reset_link();
}

}  // namespace
