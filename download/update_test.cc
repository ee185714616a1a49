#include "download/update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/korvand.h"
#include "tests/support/program_on_box.h"
#include "tests/support/temp_dir.h"

namespace {

using cp290sim::Fault;
using cp290sim::Memory;
using x10test::SimPeer;

const std::string kMarks(128, '\xFA');

// Two events for J4 and base J, as korvand downloads them.
const char kFile[] =
    "base j\nhouse j unit 4 on 6:00 off 7:15 normal weekdays\n";
constexpr uint8_t kOn[8] = {0x08, 0x1F, 6, 0, 0x10, 0x00, 0xF0, 0x02};
constexpr uint8_t kOff[8] = {0x08, 0x1F, 7, 15, 0x10, 0x00, 0xF0, 0x03};

void put(Memory& memory, int slot, const uint8_t (&record)[8]) {
  std::copy(record, record + 8, memory.slots[slot].begin());
}

Memory in_place() {
  Memory memory;
  memory.base_house = 0xF0;  // J
  put(memory, 0, kOn);
  put(memory, 1, kOff);
  return memory;
}

// A box whose slot 1 goes back to what it held, for the first `times`
// downloads into it.
class StubbornBox : public SimPeer {
 public:
  StubbornBox(const Memory& memory, int times) : times_(times) {
    engine().load(memory);
  }
  void on_byte(uint8_t byte, int64_t now_ms) override {
    Memory before = engine().memory();
    SimPeer::on_byte(byte, now_ms);
    if (times_ > 0 && engine().memory().slots[1] != before.slots[1]) {
      --times_;
      engine().load(before);
    }
  }

 private:
  int times_;
};

struct Update : ::testing::Test {
  int run(SimPeer& box, std::vector<std::string> args,
          const std::string& text = kFile) {
    args.push_back(dir.write("f.evt", text));
    auto body = [&] { return korvand::korvand_run(args); };
    return x10test::on_box(box, body, output);
  }
  x10test::TempDir dir;
  std::string output;
};

// Requests: 1 the clock (and base) read for the constants, 2 the table.
TEST_F(Update, SendsOnlyWhatDiffers) {
  struct Case {
    const char* name;
    Memory before;
    int requests;
    std::string tail;
  };
  Memory moved = in_place();
  moved.slots[1][3] = 16;  // off at 7:16
  Memory base_a = in_place();
  base_a.base_house = 0x60;
  Memory stale = in_place();
  put(stale, 2, kOn);
  put(stale, 5, kOff);
  stale.slots[5][1] = 0;  // disabled before: in place
  // clang-format off
  const Case cases[] = {
      {"unchanged", in_place(), 2, "\n2 events: 2 unchanged, 0 sent, all verified.\n"},
      {"empty box", Memory{}, 7,
       "\nSending\xFA\xFA\nVerifying" + kMarks +
           "\n2 events: 0 unchanged, 2 sent, all verified.\nBase house code set to J.\n"},
      {"one moved", moved, 4,
       "\nSending\xFA\nVerifying" + kMarks + "\n2 events: 1 unchanged, 1 sent, all verified.\n"},
      {"base only", base_a, 5,
       "\nSending\nVerifying" + kMarks +
           "\n2 events: 2 unchanged, 0 sent, all verified.\nBase house code set to J.\n"},
      {"stale slot", stale, 4,
       "\nSending\xFA\nVerifying" + kMarks +
           "\n2 events: 2 unchanged, 0 sent, all verified.\n"
           "1 stale slot past the file's last event disabled: 2.\n"
           " Slot 2: House J  units(4)        on  (06:00)                             normal     weekdays\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPeer box;
    box.engine().load(c.before);
    EXPECT_EQ(run(box, {"-u"}), 0);
    EXPECT_EQ(output,
              "Processing timer events\nReading event table" + kMarks + c.tail);
    EXPECT_EQ(box.engine().requests_seen(), c.requests) << box.log();
    Memory expected = in_place();
    if (c.before.used(2)) {
      put(expected, 2, kOn);
      expected.slots[2][1] = 0;
      put(expected, 5, kOff);
      expected.slots[5][1] = 0;
    }
    EXPECT_EQ(box.engine().memory().slots, expected.slots);
    EXPECT_EQ(box.engine().memory().base_house, 0xF0);
    // A second run finds everything in place, the disabled slot included.
    EXPECT_EQ(run(box, {"-u", "-q"}), 0);
    EXPECT_EQ(box.engine().requests_seen(), c.requests + 2) << box.log();
  }
}

// The file is interpreted between the clock read and the table read, and may
// take long (here two seconds of beeps; a prompt takes as long as the user):
// each request still goes out whole, its sixteen 0xFF right before its code.
TEST_F(Update, NoRequestIsHeldHalfSentWhileTheFileIsRead) {
  struct TimedBox : SimPeer {
    void on_byte(uint8_t byte, int64_t now_ms) override {
      bytes.push_back({byte, now_ms});
      SimPeer::on_byte(byte, now_ms);
    }
    std::vector<std::pair<uint8_t, int64_t>> bytes;
  } box;
  box.engine().load(in_place());
  for (const char* beeps : {"", "beep 440\n"}) {
    SCOPED_TRACE(beeps);
    std::string file;
    for (int i = 0; i < 20; ++i) file += beeps;
    box.bytes.clear();
    EXPECT_EQ(run(box, {"-u", "-q"}, file + kFile), 0);
    int codes = 0;
    for (std::size_t i = 0; i < box.bytes.size(); ++i) {
      if (box.bytes[i].first == 0xFF || i == 0 ||
          box.bytes[i - 1].first != 0xFF)
        continue;
      ++codes;
      ASSERT_GE(i, 16u);
      for (std::size_t k = i - 16; k < i; ++k)
        EXPECT_EQ(box.bytes[k].first, 0xFF);
      // Sixteen bytes at 600 baud take 267 ms.
      EXPECT_LT(box.bytes[i].second - box.bytes[i - 16].second, 300)
          << "request " << codes;
    }
    EXPECT_EQ(codes, 2);
  }
  EXPECT_EQ(box.engine().requests_seen(), 4) << box.log();
}

TEST_F(Update, DebugShowsEachChangedSlotAsEventLines) {
  Memory before = in_place();
  before.slots[1][3] = 16;
  put(before, 3, kOn);
  SimPeer box;
  box.engine().load(before);
  EXPECT_EQ(run(box, {"-u", "-d"}), 0);
  const std::string moved =
      " Slot 1\n"
      "   box:  House J  units(4)                      off (07:16)               normal     weekdays\n"
      "   file: House J  units(4)                      off (07:15)               normal     weekdays\n";
  const std::string stale =
      " Slot 3, past the file's last event\n"
      "   box:  House J  units(4)        on  (06:00)                             normal     weekdays\n"
      "   file: House J  units(4)        on  (06:00)                             normal     \n";
  const std::string summary =
      "\n2 events: 1 unchanged, 1 sent, all verified.\n"
      "1 stale slot past the file's last event disabled: 3.\n";
  for (const std::string& line : {moved, stale, summary}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

TEST_F(Update, ASlotThatDoesNotTakeIsSentOnceMoreThenNamed) {
  Memory before = in_place();
  before.slots[1][3] = 16;
  StubbornBox once(before, 1);
  EXPECT_EQ(run(once, {"-u"}), 0);
  EXPECT_NE(
      output.find(
          "\nVerifying" + kMarks + "\nSending again\xFA\nVerifying" + kMarks +
          "\n2 events: 1 unchanged, 1 sent, 1 sent again, all verified.\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(once.engine().memory().slots, in_place().slots);

  StubbornBox never(before, 2);
  EXPECT_EQ(run(never, {"-u"}), 3);
  EXPECT_NE(
      output.find(
          "\n** Slot 1 differs from the event file after sending it twice.\n"
          "\n2 events: 1 unchanged, 1 sent, 1 sent again, 1 not in place.\n"),
      std::string::npos)
      << output;
}

// Requests with one moved event and the base to set: 1 clock, 2 table,
// 3 base, 4 the event, 5 the stale slot, 6 the table read back, 7 the clock
// read back.
TEST_F(Update, AFailureOnTheLineWritesNothingNotProvenToDiffer) {
  Memory before = in_place();
  before.base_house = 0x60;
  before.slots[1][3] = 16;
  put(before, 9, kOn);  // stale
  Memory sent = before;
  sent.base_house = 0xF0;
  sent.slots[1][3] = 15;
  sent.slots[9][1] = 0;
  Memory based = before;  // the box takes the base, then says otherwise
  based.base_house = 0xF0;
  struct Case {
    Fault fault;
    Memory after;
    const char* message;
  };
  const char* unread =
      "\n** Event table could not be read - no changes made to Powerhouse.\n";
  const char* unverified =
      "\n** Event table could not be read back - the update is not verified.\n";
  const Case cases[] = {
      {{Fault::kBadChecksum, 0, 2}, before, unread},
      {{Fault::kCut, 40, 2}, before, unread},
      {{Fault::kReportMid, 0, 2}, before, unread},
      {{Fault::kNoReply, 0, 2}, before, unread},
      {{Fault::kBadChecksum, 0, 6}, sent, unverified},
      {{Fault::kCut, 40, 6}, sent, unverified},
      {{Fault::kReportMid, 0, 6}, sent, unverified},
      {{Fault::kNoReply, 0, 7}, sent, unverified},
      {{Fault::kBadChecksum, 0, 7}, sent, unverified},
      {{Fault::kStatus, 2, 3},
       based,
       "\n** Failed to download base housecode J, - no events processed.\n"},
      {{Fault::kNoReply, 0, 4},
       based,
       "\n** Event download failed, event number = 1 - update ended, not verified.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cp290sim::fault_text(c.fault));
    cp290sim::EngineOptions options;
    options.faults = {c.fault};
    SimPeer box(options);
    box.engine().load(before);
    EXPECT_EQ(run(box, {"-u"}), 3) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("all verified"), std::string::npos) << output;
    EXPECT_EQ(box.engine().memory().slots, c.after.slots) << box.log();
    EXPECT_EQ(box.engine().memory().base_house, c.after.base_house);
  }
}

TEST_F(Update, CommandLine) {
  SimPeer box;
  box.engine().load(in_place());
  EXPECT_EQ(run(box, {"-a", "-u"}), 1);
  EXPECT_EQ(
      output,
      "Update (-u) and append (-a) cannot be used together.  Enter KORVAND ? for help.\n");
  EXPECT_EQ(run(box, {"-u", "-a"}), 1);
  EXPECT_EQ(box.engine().requests_seen(), 0);

  EXPECT_EQ(run(box, {"-u", "-n"}), 0);
  EXPECT_EQ(
      output,
      "Processing timer events\n2 events processed.\n"
      "Update: would compare slots 0 to 1 with the file's 2 events and base house "
      "code J, and disable the events of slots 2 to 127.\n");
  EXPECT_EQ(run(box, {"-u", "-n"}, "print \"nothing\"\n"), 0);
  EXPECT_NE(
      output.find(
          "Update: would compare no slot with the file's events, and disable the "
          "events of slots 0 to 127.\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(box.engine().requests_seen(), 0);
}

}  // namespace
