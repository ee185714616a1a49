/*
 * Feeds byte sequences to the reader and compares the step reported for each byte, then the state
 * left behind: preamble and run counts, the stored request, and whether data is still awaited.
 */
#include "wire/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wire {
namespace {

// The steps as letters: . taken, b begun, C complete, s stray, u unknown.
std::string steps(RequestReader& reader, const std::vector<uint8_t>& bytes) {
  std::string out;
  // The string is indexed by the Step value, so its letters must stay in the enum's order.
  for (uint8_t b : bytes) out += ".bCsu"[reader.feed(b)];
  return out;
}

TEST(WireRequestReader, StepsAsTheBoxReadsThem) {
  const struct {
    std::vector<uint8_t> bytes;
    std::string steps;
    int preamble, run;  // after the last byte
    // clang-format off
  } cases[] = {
      {{0xFF, 0xFF, kReadClock}, "..C", 2, 2},
      {{0xFF, 0xFF, kSetBaseHouseCode, 0xFF}, "..bC", 2, 2},  // 0xFF as data
      {{0xFF, kReadClock}, ".s", 0, 1},
      {{0x12, 0xFF, 0xFF, 0xFF, 0x06}, "s...u", 0, 3},
      {{0xFF, 0xFF, 0xFF, kDirectCommand, 2, 0x60, 0, 0x80, 0xE2}, "...b....C", 3, 3},
  };
  // clang-format on
  for (const auto& c : cases) {
    RequestReader reader;
    EXPECT_EQ(steps(reader, c.bytes), c.steps);
    // The preamble count is set only by an accepted code, so the stray and unknown cases leave it
    // at 0 while run still reports 1 and 3.
    EXPECT_EQ(reader.preamble(), c.preamble) << c.steps;
    EXPECT_EQ(reader.run(), c.run) << c.steps;
    EXPECT_FALSE(reader.in_data()) << c.steps;
  }
}

TEST(WireRequestReader, LongPreambleAndRecordBytes) {
  RequestReader reader;
  // Twice the counting limit, to show that the count stops at 1000 and the request is still
  // recognised.
  std::vector<uint8_t> in(2000, 0xFF);
  in.push_back(kDownloadTimerEvent);
  in.insert(in.end(), 11, 0xFF);  // a free record: all data, no new preamble
  std::string s = steps(reader, in);
  // Ten data bytes are taken and the eleventh completes the request.
  EXPECT_EQ(s.substr(2000), "b..........C");
  EXPECT_EQ(reader.preamble(), 1000);
  EXPECT_EQ(reader.request().code, kDownloadTimerEvent);
  EXPECT_EQ(reader.request().data, std::vector<uint8_t>(11, 0xFF));
}

TEST(WireRequestReader, DroppedRequestNeedsANewPreamble) {
  RequestReader reader;
  EXPECT_EQ(steps(reader, {0xFF, 0xFF, kSetClock, 0x1E}), "..b.");
  EXPECT_TRUE(reader.in_data());
  reader.drop();
  EXPECT_FALSE(reader.in_data());
  EXPECT_TRUE(reader.request().data.empty());
  // Without the drop, 0x11 would be the clock request's second data byte; now it is stray.
  EXPECT_EQ(steps(reader, {0x11, 0xFF, 0xFF, kUploadEventTable}), "s..C");
}

}  // namespace
}  // namespace wire
