#include "daemon/frames.h"

#include <gtest/gtest.h>

#include "tests/support/frames.h"
#include "tests/support/status_wait_cases.h"
#include "wire/records.h"

namespace cp290d {
namespace {

using x10test::concat;
using x10test::repeat;

std::vector<uint8_t> with_preamble(int ffs, std::vector<uint8_t> rest) {
  return concat({repeat(0xFF, ffs), rest});
}

// Feeds bytes; the requests completed, as frames.
std::vector<std::vector<uint8_t>> read_all(ClientRequestReader& reader,
                                           const std::vector<uint8_t>& in,
                                           int64_t now = 0) {
  std::vector<std::vector<uint8_t>> out;
  for (uint8_t b : in)
    if (reader.feed(b, now)) out.push_back(reader.request().frame());
  return out;
}

TEST(ClientRequestReader, WholeRequestsByTheirCodes) {
  struct Case {
    std::vector<uint8_t> after_code_and_code;
    size_t data;
    // clang-format off
  } cases[] = {
      {{0x00, 0xF0}, 1},
      {{0x01, 0x02, 0x60, 0x00, 0x80, 0xE2}, 5},
      {{0x02, 0x1E, 0x11, 0x02, 0x31}, 4},
      // Record and checksum bytes of 0xFF are data, not a new preamble.
      {{0x03, 0x08, 0x00, 0x08, 0x7F, 0x11, 0x1E, 0xFF, 0xFF, 0xF0, 0x02, 0xFF}, 11},
      {{0x04}, 0},
      {{0x05}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    ClientRequestReader reader;
    auto frames = read_all(reader, with_preamble(16, c.after_code_and_code));
    ASSERT_EQ(frames.size(), 1u) << int(c.after_code_and_code[0]);
    EXPECT_EQ(frames[0], with_preamble(16, c.after_code_and_code));
    EXPECT_EQ(reader.request().data.size(), c.data);
    EXPECT_EQ(size_t(wire::request_data_length(c.after_code_and_code[0])),
              c.data);
    EXPECT_EQ(reader.take_noise(), 0);
  }
  EXPECT_EQ(wire::request_data_length(6), -1);
  EXPECT_EQ(wire::request_data_length(0xFE), -1);
}

TEST(ClientRequestReader, NoiseAroundRequestsIsCountedAndSkipped) {
  ClientRequestReader reader;
  // A lone 0xFF before a code, an unknown code, stray bytes; then a short
  // preamble of two (as much as the box needs), written out with sixteen.
  std::vector<uint8_t> in = {0x12, 0xFF, 0x04, 0xFF, 0xFF, 0x09, 0x41};
  auto more = with_preamble(2, {0x04});
  in.insert(in.end(), more.begin(), more.end());
  auto frames = read_all(reader, in);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], with_preamble(16, {0x04}));
  EXPECT_EQ(reader.take_noise(), 7);
  EXPECT_EQ(reader.take_noise(), 0);
}

TEST(ClientRequestReader, CutRequestExpiresAndTheNextOneIsRead) {
  ClientRequestReader reader;
  EXPECT_TRUE(
      read_all(reader, with_preamble(16, {0x03, 0x08, 0x00, 0x08}), 1000)
          .empty());
  EXPECT_TRUE(reader.partial());
  EXPECT_FALSE(reader.expire(1999, 1000));
  EXPECT_TRUE(reader.expire(2000, 1000));
  EXPECT_FALSE(reader.partial());
  EXPECT_EQ(reader.take_noise(), 4);
  auto frames = read_all(reader, with_preamble(16, {0x04}), 2100);
  ASSERT_EQ(frames.size(), 1u);
  // Without the expiry the preamble would have been taken as record bytes.
  EXPECT_EQ(reader.request().code, wire::kReadClock);
}

TEST(ClientRequestReader, BackToBackRequests) {
  ClientRequestReader reader;
  auto in = with_preamble(16, {0x04});
  auto second = with_preamble(16, {0x00, 0x60});
  in.insert(in.end(), second.begin(), second.end());
  EXPECT_EQ(read_all(reader, in).size(), 2u);
}

// Feeds bytes at once; the events in order, with the status that no byte
// followed once it has stood its time.
std::vector<BoxReader::Event> box_events(BoxReader& reader,
                                         const std::vector<uint8_t>& in,
                                         int64_t now = 0) {
  std::vector<BoxReader::Event> out;
  for (uint8_t b : in) {
    BoxReader::Event e = reader.feed(b, now);
    if (e != BoxReader::kNothing) out.push_back(e);
  }
  if (reader.expire(now + kStatusFollowMs) != BoxReader::kNothing)
    out.push_back(BoxReader::kReplyDone);
  return out;
}

TEST(BoxReader, ReplyEndsWhereItsRequestSays) {
  struct Case {
    uint8_t code;
    std::vector<uint8_t> reply;
  } cases[] = {
      {0, {0x01}},
      {1, {0x01}},
      {2, {0x00}},
      {3, {0xFE}},
      {4, {0x01, 0x1E, 0x11, 0x02, 0xF0, 0x21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    BoxReader reader;
    reader.expect_reply(c.code);
    // Noise before the sync is skipped; the byte after it is the status.
    std::vector<uint8_t> in = {0x33, 0xFF, 0x00};
    auto framed = with_preamble(6, c.reply);
    in.insert(in.end(), framed.begin(), framed.end());
    std::vector<uint8_t> last = in;
    last.pop_back();
    for (uint8_t b : last) EXPECT_EQ(reader.feed(b, 0), BoxReader::kNothing);
    if (c.code == 4) {
      EXPECT_EQ(reader.feed(in.back(), 0), BoxReader::kReplyDone);
    } else {
      // A status stands once no byte of a report has followed it.
      EXPECT_EQ(reader.feed(in.back(), 0), BoxReader::kNothing);
      EXPECT_EQ(reader.expire(kStatusFollowMs - 1), BoxReader::kNothing);
      EXPECT_EQ(reader.expire(kStatusFollowMs), BoxReader::kReplyDone);
    }
    EXPECT_EQ(reader.reply(), c.reply);
    EXPECT_FALSE(reader.reply_expected());
  }
}

// The programs' own table: the status cp290d takes is the one they take.
TEST(BoxReader, ReportInTheStatusWaitIsNotTheStatus) {
  for (const x10test::StatusWaitCase& c : x10test::kStatusWaitCases) {
    SCOPED_TRACE(c.name);
    for (uint8_t code : {0, 3}) {
      BoxReader reader;
      reader.expect_reply(code);
      int status = -1;
      int64_t now = 0;
      for (uint8_t b : c.reply) {
        BoxReader::Event e = reader.feed(b, now);
        if (e == BoxReader::kReplyDone && status < 0)
          status = reader.reply()[0];
        now += c.gap_ms;
        if (reader.expire(now) == BoxReader::kReplyDone && status < 0)
          status = reader.reply()[0];
      }
      if (reader.expire(now + 5000) == BoxReader::kReplyDone && status < 0)
        status = reader.reply()[0];
      EXPECT_EQ(status, c.result) << int(code);
    }
  }
}

TEST(BoxReader, EventTableLengthFollowsTheSlotBytes) {
  BoxReader reader;
  reader.expect_reply(5);
  std::vector<uint8_t> reply = {0x01};
  size_t used = 0;
  for (int slot = 0; slot < wire::kSlotCount; ++slot) {
    if (slot % 3 == 0) {
      // A used slot whose later record bytes are 0xFF (all units).
      std::vector<uint8_t> record = {0x08, 0x7F, 0x06, 0x00,
                                     0xFF, 0xFF, 0x60, 0x02};
      reply.insert(reply.end(), record.begin(), record.end());
      ++used;
    } else {
      reply.push_back(0xFF);
    }
  }
  reply.push_back(0x42);
  ASSERT_EQ(reply.size(), 1 + used * 8 + (wire::kSlotCount - used) + 1);
  auto framed = with_preamble(6, reply);
  std::vector<uint8_t> last = framed;
  last.pop_back();
  EXPECT_TRUE(box_events(reader, last).empty());
  EXPECT_EQ(reader.feed(framed.back(), 0), BoxReader::kReplyDone);
  EXPECT_EQ(reader.reply(), reply);
}

TEST(BoxReader, ReportFrames) {
  BoxReader reader;
  // House I (0x70), function on, unit 1; the checksum of bytes 2 to 5.
  auto frame = with_preamble(6, {0x00, 0x72, 0x00, 0x80, 0x00, 0xF2});
  auto events = box_events(reader, frame);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], BoxReader::kReportDone);
  EXPECT_EQ(reader.report().house, 8);
  EXPECT_EQ(reader.report().function, 2);
  EXPECT_EQ(reader.report().units, 0x8000);
  EXPECT_TRUE(reader.report().checksum_ok);

  frame.back() = 0xF3;
  box_events(reader, frame);
  EXPECT_FALSE(reader.report().checksum_ok);
}

// A reply begins with a sync that begins after its request went out: the
// frame whose sync, or part of it, came before is a report.
TEST(BoxReader, ReportUnderWayWhenARequestGoesOutStaysAReport) {
  auto report = with_preamble(6, {0x00, 0x62, 0x00, 0x80, 0x00, 0xE2});
  auto reply = with_preamble(6, {0x01});
  for (size_t before : {1, 3, 5, 6, 8}) {
    SCOPED_TRACE(before);
    for (uint8_t code : {3, 4, 5}) {
      BoxReader reader;
      std::vector<uint8_t> first(report.begin(), report.begin() + before);
      EXPECT_TRUE(box_events(reader, first).empty());
      reader.expect_reply(code);
      std::vector<uint8_t> rest(report.begin() + before, report.end());
      EXPECT_EQ(box_events(reader, rest),
                std::vector<BoxReader::Event>{BoxReader::kReportDone})
          << int(code);
      EXPECT_TRUE(reader.reply_expected());
      if (code != 3) continue;
      EXPECT_EQ(box_events(reader, reply),
                std::vector<BoxReader::Event>{BoxReader::kReplyDone});
      EXPECT_EQ(reader.reply(), std::vector<uint8_t>{0x01});
    }
  }
}

// A clock reply is the clock whatever it holds; one that holds no clock is
// a report sent in the reply's place when a frame comes behind it within
// the wait, and the clock when none does.
TEST(BoxReader, ClockThatHoldsNoClockWaitsForAFrameBehindIt) {
  using x10test::clock_reply;
  struct Case {
    std::vector<uint8_t> first;
    bool is_clock;
    // clang-format off
  } cases[] = {
      {x10test::report(0x62, 0x00, 0x80), false},  // house A on: "minute 98"
      {clock_reply(60, 12, 1), false},
      {clock_reply(0, 24, 1), false},
      {clock_reply(0, 12, 0), false},
      {clock_reply(0, 12, 3), false},    // two day bits
      {clock_reply(0, 12, 128), false},  // no day
      {clock_reply(59, 23, 64), true},
      {clock_reply(0, 0, 1), true},
  };
  // clang-format on
  const std::vector<uint8_t> real = clock_reply(30, 17, 2);
  const std::vector<uint8_t> real_reply(real.begin() + wire::kSyncLength,
                                        real.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first[8]) + ":" + std::to_string(c.first[7]));
    const std::vector<uint8_t> first(c.first.begin() + wire::kSyncLength,
                                     c.first.end());
    // Alone, it is the clock; a plausible one at once, another once the
    // wait is over.
    BoxReader alone;
    alone.expect_reply(4, 3000);
    std::vector<BoxReader::Event> events;
    for (uint8_t b : c.first) {
      BoxReader::Event e = alone.feed(b, 0);
      if (e != BoxReader::kNothing) events.push_back(e);
    }
    EXPECT_EQ(events.size(), c.is_clock ? 1u : 0u);
    if (!c.is_clock) {
      EXPECT_EQ(alone.expire(2999), BoxReader::kNothing);
      EXPECT_EQ(alone.expire(3000), BoxReader::kReplyDone);
    }
    EXPECT_EQ(alone.reply(), first);
    EXPECT_FALSE(alone.reply_expected());
    if (c.is_clock) continue;
    // A clock behind it: the first was a report.
    BoxReader behind;
    behind.expect_reply(4, 3000);
    for (uint8_t b : c.first) EXPECT_EQ(behind.feed(b, 0), BoxReader::kNothing);
    EXPECT_EQ(behind.feed(0xFF, 2000), BoxReader::kReportDone);
    EXPECT_TRUE(behind.byte_after());
    EXPECT_EQ(behind.report().units, wire::decode_report(first.data()).units);
    for (size_t i = 1; i + 1 < real.size(); ++i)
      EXPECT_EQ(behind.feed(real[i], 2000), BoxReader::kNothing);
    EXPECT_EQ(behind.feed(real.back(), 2000), BoxReader::kReplyDone);
    EXPECT_EQ(behind.reply(), real_reply);
  }
  // Two in a row that hold none: which was the reply cannot be told.
  BoxReader two;
  two.expect_reply(4, 3000);
  EXPECT_EQ(box_events(two, concat({cases[0].first, cases[1].first})),
            (std::vector<BoxReader::Event>{BoxReader::kReportDone,
                                           BoxReader::kReportDone}));
  EXPECT_FALSE(two.reply_expected());
}

TEST(BoxReader, AbandonedReplyLeavesTheReaderForReports) {
  BoxReader reader;
  reader.expect_reply(4);
  EXPECT_TRUE(box_events(reader, with_preamble(6, {0x01, 0x1E})).empty());
  reader.expect_nothing();
  auto events = box_events(
      reader, with_preamble(6, {0x00, 0x62, 0x00, 0x80, 0x00, 0xE2}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], BoxReader::kReportDone);
}

}  // namespace
}  // namespace cp290d
