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
#include "wire/records.h"
#include "wire/request_reader.h"

namespace {

// The pairs are held as int, so constants declared with different types on the two sides compare
// as plain numbers.
TEST(WireAgainstLink, CodesAndBytes) {
  // clang-format off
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
  // clang-format on
  for (const auto& [link, box] : same) EXPECT_EQ(link, box);
  // Runs over all 16 house indexes, comparing the encoded bytes first and then what each side's
  // decoder makes of its own byte.
  for (int house = 0; house < 16; ++house) {
    EXPECT_EQ(x10::house_byte(house), wire::house_byte(house));
    EXPECT_EQ(x10::house_letter(x10::house_byte(house)),
              wire::house_letter(wire::house_byte(house)));
  }
  for (int unit = 1; unit <= 16; ++unit)
    EXPECT_EQ(x10::unit_bit(unit), wire::unit_bit(unit));
  // The link splits the slot into two address bytes and the box's side joins them again, so this
  // checks that the two calculations are inverses for each slot.
  for (int slot = 0; slot < x10::kSlotCount; ++slot)
    EXPECT_EQ(wire::slot_of_address(x10::slot_address_low(slot),
                                    x10::slot_address_high(slot)),
              slot);
}

// Every request the link sends is one whole request to the box's reader,
// with the fields the link put in it.
TEST(WireAgainstLink, RequestsTheLinkSends) {
  x10test::TestPc pc;  // Tuesday 07:45:30
  // The link's functions take no handle, so their state is shared by the whole program. It is
  // reset before opening and again after closing so that no test inherits it.
  x10::reset_link();
  x10::open_link(1, 0, 3);
  // Call this once after each link operation. It lets a second pass on the PC's clock, feeds what
  // the peer received to a fresh reader, and expects exactly one complete request with a full
  // preamble. The peer's buffer is then cleared, so the next call sees only its own request. The
  // returned data starts after the preamble and the code.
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
    EXPECT_EQ(reader.request().data.size(),
              size_t(wire::request_data_length(code)))
        << int(code);
    return reader.request().data;
  };

  x10::download_base_house_code(9);
  EXPECT_EQ(read(wire::kSetBaseHouseCode),
            std::vector<uint8_t>{wire::house_byte(9)});

  x10::send_direct_command(x10::kDim, 2, x10::unit_bit(5), 11);
  std::vector<uint8_t> d = read(wire::kDirectCommand);
  // The function byte carries both the function and the level, so each is taken out separately.
  // Encoding the decoded command again must give the same bytes.
  wire::DirectCommand c = wire::decode_direct_command(d.data());
  EXPECT_EQ(wire::function_code(c.function), wire::kDim);
  EXPECT_EQ(wire::function_level(c.function), 11);
  EXPECT_EQ(wire::house_index(c.house), 2);
  EXPECT_EQ(c.units, wire::unit_bit(5));
  EXPECT_EQ(wire::direct_command_data(c), d);  // the checksum too

  x10::set_cp290_clock_from_dos(0);
  d = read(wire::kSetClock);
  // The test PC stands at Tuesday 07:45:30, which gives minutes 45, hours 7 and the day as a bit:
  // 0x02 is bit 1, Tuesday.
  EXPECT_EQ(d[wire::kSetClockMinutes], 45);
  EXPECT_EQ(d[wire::kSetClockHours], 7);
  EXPECT_EQ(d[wire::kSetClockDay], 0x02);
  // The checksum's index doubles as the count of bytes to add up, so the sum covers what comes
  // before it and not the checksum itself.
  EXPECT_EQ(wire::sum_bytes(d.data(), wire::kSetClockChecksum),
            d[wire::kSetClockChecksum]);

  // The values reach the edges of their fields: units 1 and 16 are the two ends of the mask, and
  // 0x41 sets Monday and Sunday, the first and last day bits.
  x10::download_timer_event(77, x10::kSecurity, 0x41, 18, 20,
                            x10::unit_bit(1) | x10::unit_bit(16), 4, 9,
                            x10::kOff);
  d = read(wire::kDownloadTimerEvent);
  EXPECT_EQ(wire::slot_of_address(d[wire::kDownloadAddressLow],
                                  d[wire::kDownloadAddressHigh]),
            77);
  wire::EventRecord e = wire::decode_record(&d[wire::kDownloadRecord]);
  EXPECT_EQ(e.mode, wire::kSecurity);
  EXPECT_EQ(e.days, 0x41);
  EXPECT_EQ(e.hour, 18);
  EXPECT_EQ(e.minute, 20);
  EXPECT_EQ(e.units, wire::unit_bit(1) | wire::unit_bit(16));
  EXPECT_EQ(wire::house_index(e.house), 4);
  EXPECT_EQ(wire::function_code(e.function), wire::kOff);
  EXPECT_EQ(wire::function_level(e.function), 9);
  // This sum covers the event record alone; the two address bytes in front of it are left out.
  EXPECT_EQ(wire::sum_bytes(&d[wire::kDownloadRecord], wire::kRecordSize),
            d[wire::kDownloadChecksum]);

  // No reply has been set up on the peer, so what these two calls return or fill in is not looked
  // at. The checks on the requests are those inside read.
  int hours = 0, minutes = 0, day = 0;
  x10::read_cp290_clock(hours, minutes, day);
  read(wire::kReadClock);

  x10::EventTable table;
  x10::upload_event_table(table);
  read(wire::kUploadEventTable);
  x10::close_link();
  x10::reset_link();
}

// Replies laid out by the box's records, read by the link's readers.
TEST(WireAgainstLink, RepliesTheLinkReads) {
  // Units 1 and 9 fall in different bytes of the mask, so swapped bytes would show up in the
  // comparison below.
  wire::EventRecord e;
  e.mode = wire::kTomorrow;
  e.days = 0x1F;
  e.hour = 23;
  e.minute = 59;
  e.units = uint16_t(wire::unit_bit(1) | wire::unit_bit(9));
  e.house = wire::house_byte(15);
  e.function = wire::function_byte(wire::kUp, 7);
  const wire::RecordBytes bytes = wire::encode_record(e);
  // The reply is a status byte, then a full record for a used slot or a single free byte for an
  // empty one, then the sum. Later slots therefore have no fixed position, and the reader must go
  // through them in order.
  std::vector<uint8_t> table_reply = {wire::kStatusAccepted};
  for (int slot = 0; slot < wire::kSlotCount; ++slot) {
    if (slot == 5)
      table_reply.insert(table_reply.end(), bytes.begin(), bytes.end());
    else
      table_reply.push_back(wire::kFree);
  }
  table_reply.push_back(wire::sum_bytes(bytes.data(), wire::kRecordSize));
  size_t next = 0;
  x10::EventTable table;
  // Gives -1 at the end of the reply, a value no byte can have. next stops there too, so its check
  // below shows that the reader used the reply to its last byte.
  auto read = [&] {
    return next < table_reply.size() ? table_reply[next++] : -1;
  };
  ASSERT_EQ(x10::read_table_reply(read, table), x10::TableRead::whole);
  EXPECT_EQ(next, table_reply.size());
  const x10::TimerEvent& t = table.events[5];
  EXPECT_TRUE(table.used[5]);
  EXPECT_EQ(t.mode, e.mode);
  EXPECT_EQ(t.days, e.days);
  EXPECT_EQ(t.hour, e.hour);
  EXPECT_EQ(t.minute, e.minute);
  EXPECT_EQ(t.units(), e.units);
  EXPECT_EQ(t.house, e.house);
  EXPECT_EQ(t.function_code(), wire::kUp);
  EXPECT_EQ(t.level(), 7);

  x10test::TestPc pc;
  x10::reset_link();
  x10::open_link(1, 0, 3);
  std::vector<uint8_t> clock(wire::kClockReplyLength);
  clock[0] = wire::kStatusAccepted;
  clock[wire::kClockMinutes] = 30;
  clock[wire::kClockHours] = 17;
  clock[wire::kClockDay] = 0x40;
  clock[wire::kClockBaseHouse] = wire::house_byte(9);
  // The sum is taken once the fields are filled in and before the sync bytes go in front. The
  // kClock indexes count from the status byte, so inserting first would shift them all.
  clock[wire::kClockChecksum] = wire::clock_reply_sum(clock.data());
  clock.insert(clock.begin(), wire::kSyncLength, 0xFF);
  // The lambda refers to clock and returns a copy for each request, so clock must still exist
  // whenever the peer answers.
  pc.peer.reply_to_requests(
      [&clock](const std::vector<uint8_t>&) { return clock; });
  int hours = 0, minutes = 0, day = 0, base = 0;
  // The call returns the reply's checksum byte, which is the last one in the vector.
  EXPECT_EQ(x10::read_cp290_clock(hours, minutes, day, &base), clock.back());
  EXPECT_EQ(hours, 17);
  EXPECT_EQ(minutes, 30);
  EXPECT_EQ(day, 0x40);
  EXPECT_EQ(base, wire::house_byte(9));
  x10::close_link();
  x10::reset_link();
}

}  // namespace
