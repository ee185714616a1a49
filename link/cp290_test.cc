#include "link/cp290.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link/event_table.h"
#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "tests/support/frames.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/status_wait_cases.h"
#include "tests/support/test_pc.h"

namespace x10 {
namespace {

using x10test::Bytes;
using x10test::concat;
using x10test::kPreamble;
using x10test::kSync;

class Cp290Test : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_link();
    download_trace = DownloadTrace{};
    open_link(1, 0, 3);
  }
  void TearDown() override {
    close_link();
    reset_link();
    download_trace = DownloadTrace{};
  }

  // Lets the queued bytes leave the PC before the frame is compared.
  Bytes sent() {
    pc::idle(pc::monotonic_ms() + 1000);
    return pc.peer.received();
  }

  x10test::TestPc pc;
};

TEST(HouseCodes, TableAndLetters) {
  const char letters[] = "ABCDEFGHIJKLMNOP";
  const uint8_t bytes[] = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                           0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(house_byte(i), bytes[i]) << letters[i];
    EXPECT_EQ(house_letter(bytes[i]), letters[i]);
    EXPECT_EQ(house_letter(static_cast<uint8_t>(bytes[i] | 0x0F)), letters[i]);
  }
}

TEST(HouseCodes, ReportFrameExample) {
  // Byte 2 0x72, bytes 3 and 4 0x00 0x80: house I, on, unit 1.
  const uint8_t house_function = 0x72, units_9_16 = 0x00, units_1_8 = 0x80;
  EXPECT_EQ(house_letter(house_function), 'I');
  EXPECT_EQ(house_function & 0x0F, kOn);
  EXPECT_EQ(UnitMask(units_1_8 * 256 + units_9_16), unit_bit(1));
}

TEST(SlotAddress, Bytes) {
  struct Case {
    int slot;
    uint8_t low, high;
  };
  const Case cases[] = {{0, 0x00, 0x00},  {1, 0x08, 0x00},   {31, 0xF8, 0x00},
                        {32, 0x00, 0x01}, {127, 0xF8, 0x03}, {100, 0x20, 0x03}};
  for (const Case& c : cases) {
    EXPECT_EQ(slot_address_low(c.slot), c.low) << c.slot;
    EXPECT_EQ(slot_address_high(c.slot), c.high) << c.slot;
  }
}

TEST_F(Cp290Test, TimerEventFrameAndStatus) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
  };
  const Case cases[] = {
      {"accepted", concat({kSync, {0x01}}), 1},
      {"other status", concat({kSync, {0x00}}), 0},
      {"noise before the sync", concat({{0x12, 0xFF, 0x00}, kSync, {0x01}}), 1},
      {"sync without status", kSync, -1},
      {"silence", {}, -1},
      {"cut sync, status still read", {0xFF, 0xFF, 0x07}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.peer.clear_received();
    pc.peer.send(c.reply);
    // House J, units 4 and 10, on, level 0, normal, every day, 17:30, slot 33.
    EXPECT_EQ(
        download_timer_event(33, kNormal, kEveryDay, 17, 30, 0x1040, 9, 0, kOn),
        c.result);
    EXPECT_EQ(sent(), concat({kPreamble,
                              {0x03, 0x08, 0x01, 0x08, 0x7F, 0x11, 0x1E, 0x10,
                               0x40, 0xF0, 0x02, 0xF8}}));
    while (receive_byte() != -1) {
    }
  }
}

TEST_F(Cp290Test, TimerEventRecordOrderAndLevel) {
  pc.peer.send(concat({kSync, {0x01}}));
  // Unit 1 alone goes units 1-8 byte first; level 9 dim is 0x95.
  EXPECT_EQ(download_timer_event(127, kSecurity, kWeekdays, 6, 5, unit_bit(1),
                                 15, 9, kDim),
            1);
  EXPECT_EQ(sent(), concat({kPreamble,
                            {0x03, 0xF8, 0x03, 0x09, 0x1F, 0x06, 0x05, 0x80,
                             0x00, 0xC0, 0x95, 0x08}}));
}

TEST_F(Cp290Test, BaseHouseCodeFrameAndStatus) {
  struct Case {
    Bytes reply;
    int result;
  };
  const Case cases[] = {{concat({kSync, {0x00}}), 1},
                        {concat({kSync, {0x01}}), 1},
                        {concat({kSync, {0x02}}), 0},
                        {{}, 0}};
  for (const Case& c : cases) {
    pc.peer.clear_received();
    pc.peer.send(c.reply);
    EXPECT_EQ(download_base_house_code(11), c.result);  // L
    EXPECT_EQ(sent(), concat({kPreamble, {0x00, 0xB0}}));
  }
  // The sync is not judged: a status that comes after the sync wait gave up
  // still counts.
  pc.peer.send({0xFF, 0xFF});
  pc.peer.send({0x01}, 5500);
  EXPECT_EQ(download_base_house_code(11), 1);
}

// A report frame as the box sends one: its first byte, 1, reads like an
// accepted status.
const Bytes& kReport = x10test::kWaitReport;

// The table cp290d's frame reader is run against too.
TEST_F(Cp290Test, ReportInTheStatusWaitIsNotTheStatus) {
  for (const x10test::StatusWaitCase& c : x10test::kStatusWaitCases) {
    SCOPED_TRACE(c.name);
    pc.peer.send(c.reply, 0, c.gap_ms);
    EXPECT_EQ(
        download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn),
        c.result);
    while (receive_byte() != -1) {
    }
  }

  // Base house code: 0 and 1 accepted, so a report's first byte of either
  // would pass.
  pc.peer.send(concat({kReport, kSync, {0x02}}));
  EXPECT_EQ(download_base_house_code(11), 0);
  pc.peer.send(concat({kReport, kSync, {0x00}}));
  EXPECT_EQ(download_base_house_code(11), 1);
}

TEST_F(Cp290Test, FrameAfterTheStatusIsLeftForTheNextReader) {
  // The report behind the first reply stays whole; the next event is judged
  // on its own reply behind it, not on the report's first byte.
  pc.peer.send(concat({kSync, {0x01}, kReport}));
  EXPECT_EQ(
      download_timer_event(1, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  EXPECT_EQ(rx_count(), static_cast<int>(kReport.size()));
  pc.peer.send(concat({kSync, {0x00}}));
  EXPECT_EQ(
      download_timer_event(2, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 0);

  // A byte that comes only after two byte times belongs to no report: the
  // status stands and the byte stays.
  pc.peer.send(concat({kSync, {0x01}}));
  pc.peer.send({0x62}, 100);
  EXPECT_EQ(
      download_timer_event(3, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  EXPECT_EQ(receive_byte(), 0x62);
}

// Slot 5: the event the status cases send; the request without its preamble.
const Bytes kSlot5Request = {0x03, 0x28, 0x00, 0x08, 0x7F, 0x01,
                             0x02, 0xFF, 0xFF, 0x60, 0x02, 0xEA};

// With the next request said to follow, an accepted status sends its
// preamble at once, and the look behind the status runs while it goes out:
// a report found there is taken whole and judged as without. A refused
// status sends nothing ahead.
TEST_F(Cp290Test, LookBehindTheStatusWhileTheNextRequestGoesOut) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    bool ahead;  // the next preamble went out
  };
  // clang-format off
  const Case cases[] = {
      {"accepted", concat({kSync, {0x01}}), 1, true},
      {"refused", concat({kSync, {0x00}}), 0, false},
      {"report, then accepted", concat({kReport, kSync, {0x01}}), 1, true},
      // The report's 1 sent the preamble; the request itself stays unsent.
      {"report, then refused", concat({kReport, kSync, {0x00}}), 0, true},
      {"two reports, then accepted", concat({kReport, kReport, kSync, {0x01}}), 1, true},
      {"three reports", concat({kReport, kReport, kReport, kSync, {0x01}}), -1, true},
      {"report cut", concat({kSync, {0x01, 0x62, 0x00}}), -1, true},
      {"reply, then a report", concat({kSync, {0x01}, kReport}), 1, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_link();
    open_link(1, 0, 3);
    pc.peer.clear_received();
    pc.peer.send(c.reply, 0, 17);  // at line rate
    request_follows();
    EXPECT_EQ(
        download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn),
        c.result);
    EXPECT_EQ(sent(), concat({kPreamble, kSlot5Request,
                              c.ahead ? kPreamble : Bytes{}}));
    while (receive_byte() != -1) {
    }
  }
  // Said for one request only; a condition that does not hold sends nothing.
  reset_link();
  open_link(1, 0, 3);
  pc.peer.clear_received();
  request_follows([] { return false; });
  pc.peer.send(concat({kSync, {0x01}}));
  EXPECT_EQ(
      download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  pc.peer.send(concat({kSync, {0x01}}));
  EXPECT_EQ(
      download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  EXPECT_EQ(sent(),
            concat({kPreamble, kSlot5Request, kPreamble, kSlot5Request}));
}

TEST_F(Cp290Test, ReportWhileTheNextRequestIsHalfSent) {
  // The report's first byte passes for the status and sends the preamble;
  // the rest of the report and the real status come while it goes out, so
  // the code follows the preamble without a gap on the line, and only the
  // code and data are sent.
  pc.peer.send(concat({kReport, kSync, {0x01}}), 0, 17);
  request_follows();
  const int64_t start = pc::monotonic_ms();
  EXPECT_EQ(
      download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  const int64_t first_status = 6 * 17, preamble_line = 16 * 1000 / 60;
  EXPECT_LT(pc::monotonic_ms() - start, first_status + preamble_line);
  pc.peer.send(concat({kSync, {0x00}}));
  EXPECT_EQ(
      download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 0);
  EXPECT_EQ(sent(),
            concat({kPreamble, kSlot5Request, kPreamble, kSlot5Request}));
}

TEST_F(Cp290Test, DirectCommandFrame) {
  send_direct_command(kOn, 9, 0x1040, 0);  // J, units 4 and 10
  EXPECT_EQ(sent(), concat({kPreamble, {0x01, 0x02, 0xF0, 0x40, 0x10, 0x42}}));
  pc.peer.clear_received();
  send_direct_command(kDim, 0, unit_bit(1), 7);  // A1 dim 7
  EXPECT_EQ(sent(), concat({kPreamble, {0x01, 0x75, 0x60, 0x00, 0x80, 0x55}}));
}

TEST_F(Cp290Test, DirectReply) {
  const Bytes report = {0x01, 0x72, 0x00, 0x80, 0x00, 0xF2};
  struct Case {
    const char* name;
    int wait_for_echo;
    Bytes reply;
    int result;
  };
  // clang-format off
  const Case cases[] = {
      {"ack", 0, concat({kSync, {0x01}}), 1},
      {"status 0 without echo", 0, concat({kSync, {0x00}}), 0},
      {"no sync", 0, {}, 0},
      {"no status", 0, kSync, -1},
      {"echo", 1, concat({kSync, {0x01}, kSync, report}), 1},
      {"echo after status 0", 1, concat({kSync, {0x00}, kSync, report}), 1},
      {"echo, wrong checksum", 1, concat({kSync, {0x01}, kSync, {0x01, 0x72, 0x00, 0x80, 0x00, 0x55}}),
       0},
      // A wrong checksum that happens to read 1 must not pass as success.
      {"echo, wrong checksum 1", 1, concat({kSync, {0x01}, kSync, {0x01, 0x72, 0x00, 0x80, 0x00, 0x01}}),
       0},
      {"echo never comes", 1, concat({kSync, {0x01}}), 0},
      {"echo cut", 1, concat({kSync, {0x01}, kSync, {0x01, 0x72, 0x00}}), -1},
      {"echo without checksum", 1, concat({kSync, {0x01}, kSync, {0x01, 0x72, 0x00, 0x80, 0x00}}),
       -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_reply_timeout(3);
    send_direct_command(kOn, 8, unit_bit(1), 0);
    pc.peer.send(c.reply);
    EXPECT_EQ(await_direct_reply(c.wait_for_echo), c.result);
    if (c.wait_for_echo && c.reply.size() > 7) {
      EXPECT_EQ(link_state.reply_timeout, 15);
    }
  }
}

TEST_F(Cp290Test, EchoWaitUsesTheLongTimeout) {
  send_direct_command(kOn, 8, unit_bit(1), 0);
  // The report comes 15 s after the ack: too late for 3 s, in time for 15 s.
  pc.peer.send(concat({kSync, {0x01}}));
  pc.peer.send(concat({kSync, {0x01, 0x72, 0x00, 0x80, 0x00, 0xF2}}), 15000);
  EXPECT_EQ(await_direct_reply(1), 1);
  EXPECT_EQ(link_state.reply_timeout, 15);
}

std::vector<std::pair<TraceStep, int>> traced;

TEST_F(Cp290Test, StepsAreToldToTheTrace) {
  link_state.test_run = 1;
  download_base_house_code(2);  // no trace: nothing told, nothing printed
  traced.clear();
  download_trace.step = [](TraceStep step, int value) {
    traced.emplace_back(step, value);
  };
  download_base_house_code(2);
  download_timer_event(5, kNormal, kEveryDay, 1, 2, 0xFFFF, 2, 0, kOn);
  EventTable table;
  upload_event_table(table);
  std::vector<std::pair<TraceStep, int>> expected = {
      {TraceStep::base_house_code, 2}, {TraceStep::timer_event, 5}};
  for (int slot = 0; slot < kSlotCount; ++slot)
    expected.emplace_back(TraceStep::table_slot, slot);
  EXPECT_EQ(traced, expected);
  EXPECT_EQ(pc.output(), "");
}

TEST_F(Cp290Test, TestRunResults) {
  link_state.test_run = 1;
  pc.peer.clear_received();
  EXPECT_EQ(download_base_house_code(0), 1);
  EXPECT_EQ(
      download_timer_event(0, kNormal, kEveryDay, 1, 2, 0xFFFF, 0, 0, kOn), 1);
  send_direct_command(kOn, 0, 0xFFFF, 0);
  EXPECT_EQ(await_direct_reply(0), 1);
  EXPECT_EQ(await_direct_reply(1), 1);  // checksum byte 1 against a sum of 4
  link_state.test_run = 0;
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace x10
