#include "uploader/brestol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/date_text.h"
#include "link/link.h"
#include "link/serial.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "tests/support/brestol_sample.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"
#include "tests/support/program_test.h"
#include "tests/support/sim_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"

namespace brestol {
namespace {

using x10test::Bytes;
using x10test::concat;
using x10test::reply;

using Record = std::array<uint8_t, 8>;

// A box that stays silent, so the read waiting for its reply runs into the timeout.
const Bytes kNoReply = {};

// The request 4 reply: minutes, hours, day, base house and their checksum,
// here with the checksum off by delta.
Bytes clock_reply(uint8_t minutes, uint8_t hours, uint8_t day, uint8_t base,
                  int delta = 0) {
  // The cast keeps the low eight bits, as the checksum is one byte. For 44, 10, 32, 0xF0 and delta
  // 1 the total is 327, sent as 71 where 70 would match.
  uint8_t sum = static_cast<uint8_t>(minutes + hours + day + base + delta);
  return reply(0x01, {minutes, hours, day, base, sum});
}

// The request 5 reply holding records from slot 0 on, with used slots at
// the given numbers when set; the checksum off by delta.
Bytes table_reply(const std::vector<Record>& records,
                  std::vector<int> slots = {}, int delta = 0) {
  // Without slot numbers the records are packed from slot 0, so three records get 0, 1, 2. Numbers
  // passed in must be ascending and as many as the records, since next only moves forward and
  // indexes both lists.
  if (slots.empty())
    for (int i = 0; i < static_cast<int>(records.size()); ++i)
      slots.push_back(i);
  Bytes entries;
  // Starting at delta shifts the final checksum by that much; with no records and delta 0 it stays
  // 0.
  uint8_t sum = static_cast<uint8_t>(delta);
  std::size_t next = 0;
  for (int slot = 0; slot < 128; ++slot) {
    if (next < records.size() && slots[next] == slot) {
      for (uint8_t b : records[next]) sum = static_cast<uint8_t>(sum + b);
      entries.insert(entries.end(), records[next].begin(), records[next].end());
      ++next;
    } else {
      // A free slot is a single 0xFF byte instead of eight bytes, and stays out of the sum. Were
      // it added, the 128 of an empty table would make 128 instead of the 0 that BRESTOL expects.
      entries.push_back(0xFF);
    }
  }
  return concat({reply(0x01, entries), {sum}});
}

// Text as the file holds it: "\n" as CR LF.
std::string crlf(const std::string& text) {
  std::string dos;
  for (char c : text)
    dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return dos;
}

// Unlike crlf, this takes lines without their ends and closes each one, the last included, so an
// error text can be appended directly.
std::string dos(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The star line and the dated line need nothing from the box, so they are in the file even when
// the first reading fails.
const std::vector<std::string> kHeadTwoLines(x10test::kSampleLines.begin(),
                                             x10test::kSampleLines.begin() + 2);
// Seven lines: two from header_date, four from header_clock and one from base_line. This much
// stands in the file before the first event.
const std::vector<std::string> kHeadAndBase(x10test::kSampleLines.begin(),
                                            x10test::kSampleLines.begin() + 7);

class BrestolTest : public ::testing::Test {
 protected:
  // The PC starts at the sample's time, so that the dated header line of a first run matches the
  // sample file. Link and driver state is global and would otherwise carry over from the test
  // before.
  BrestolTest() : pc(x10test::kSamplePcTime) {
    x10::reset_link();
    x10::reset_serial_driver();
    file = dir.file("out.evt");
  }

  // The scripted box answers request 4 with each of clocks in turn (the
  // last one again after that) and request 5 with table.
  void answer(std::vector<Bytes> clocks, Bytes table) {
    // The lambda keeps its own copies and its own counter, so a new call of answer starts again at
    // the first clock. With two clocks, the first request 4 gets clocks[0], the second and later
    // ones clocks[1]. clocks must not be empty, or size() - 1 wraps round.
    pc.peer.reply_to_requests([clocks, table, n = std::size_t{0}](
                                  const Bytes& request) mutable {
      if (request[0] == 5) return table;
      const Bytes& answer = clocks[n < clocks.size() ? n : clocks.size() - 1];
      ++n;
      return answer;
    });
  }
  void answer_sample_clock(Bytes table) {
    // BRESTOL sends request 4 twice, for the base house code and then for the time; this one reply
    // serves both.
    answer({clock_reply(44, 10, 32, x10test::kSampleBase)}, std::move(table));
  }

  int run(std::vector<std::string> args) {
    // A Control-Break quit leaves through pc::dos_exit and not by a return, so the call goes
    // through pc::call_program, which hands back the exit code either way.
    int code = pc::call_program([&] { return brestol_run(args); });
    output = pc.output();
    return code;
  }

  // The first byte of a request is its code, so a full upload gives 4, 4, 5.
  std::vector<int> request_codes() const {
    std::vector<int> codes;
    for (const Bytes& request : pc.peer.requests()) codes.push_back(request[0]);
    return codes;
  }

  x10test::TestPc pc;
  x10test::TempDir dir;
  // The usual name for the upload. Nothing exists under it until a test writes or uploads there.
  std::string file;
  // Screen text of the last run; standard error is read separately with pc.errors().
  std::string output;
};

std::string help_text() {
  const std::string screen = x10test::help_screen_text(
      "BRESTOL v3.00, Event upload utility for the X10 Powerhouse",
      {
          {0, "Usage: BRESTOL <-c com_port> <-q> event_filename"},
          {15, "-c : Specify COM port to use. (Default is 1)"},
          {15, "-q : Run quietly.  No display of dots as events are received."},
          {3,
           "event_filename : File to be created by this program.  The file will be in"},
          {20, "a format suitable for download by KORVAND.  BE CAREFUL!"},
          {20, "If this file already exists, it will be destroyed."},
      });
  // BRESTOL shows an empty line ahead of the common help screen.
  return "\n" + screen;
}

// The command line has to be settled before the port is opened or the file created, or a run that
// uploads nothing would still leave traces.
TEST_F(BrestolTest, HelpAndCommandLineErrorsTouchNoPortAndNoFile) {
  // An output of "help": the help screen.
  const std::string no_port = x10test::no_port_text("BRESTOL");
  const std::string bad_port = x10test::kBadPortText;
  const std::string no_file =
      "No file name specified.  Enter BRESTOL ? for help.\n";
  // A -c that ends the command line gets the missing-port text, but one followed by a file name
  // gets the bad-port text. The options -q, -Q, -x and a lone - do not count as a file name, so
  // those runs end for want of one.
  const x10test::CommandLineCase cases[] = {
      {{}, 0, "help"},
      {{"?"}, 0, "help"},
      {{"?x", file}, 0, "help"},
      {{"--help", file}, 0, "help"},
      {{"--version"}, 0, "brestol 3.00\n"},
      {{"-c"}, 1, no_port},
      {{"-q", "-c"}, 1, no_port},
      {{"-c3", file}, 1, bad_port},
      {{"-c", file}, 1, bad_port},
      {{"-C0", file}, 1, bad_port},
      {{"-c2"}, 1, no_file},
      {{"-q", "-Q", "-x", "-"}, 1, no_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(x10test::quoted(c.args));
    x10::reset_link();
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(output, c.output == "help" ? help_text() : c.output);
    EXPECT_EQ(x10::com1_port.installed, 0);
    EXPECT_EQ(x10::com2_port.installed, 0);
  }
  EXPECT_TRUE(pc.peer.received().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(BrestolTest, InvalidX10ComCreatesNoFile) {
  setenv("X10COM", "3", 1);
  int code = run({file});
  // Removed right after the run, since the environment is shared by the tests that follow in this
  // process.
  unsetenv("X10COM");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, "Invalid COM port.  Only 1 and 2 are allowed.\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(pc.peer.received().empty());
}

// The simulated box holds the sample's events: the file is the sample.
TEST_F(BrestolTest, UploadsTheSampleFromTheSimulatedBox) {
  x10test::SimPeer box;
  cp290sim::Memory memory;
  memory.base_house = x10test::kSampleBase;
  for (std::size_t i = 0; i < x10test::kSampleRecords.size(); ++i)
    std::copy(x10test::kSampleRecords[i].begin(),
              x10test::kSampleRecords[i].end(), memory.slots[i].begin());
  box.engine().load(memory);
  // Day 32, hour 10, minute 44: the same values that clock_reply(44, 10, 32, ...) gives in the
  // scripted tests.
  box.set_clock(pc.machine.clock().monotonic_ms(), {32, 10, 44, 0});
  // From here port 1 leads to the simulated box instead of the fixture's scripted peer, so pc.peer
  // sees none of this upload.
  pc.machine.set_line(1, pc::make_peer_line(box, pc.machine.clock()));

  EXPECT_EQ(run({"-c1", file}), 0);
  // One 0xFA mark for each of the six events, on the same line as the heading.
  EXPECT_EQ(output, "Receiving timer events" + std::string(6, '\xFA') +
                        "\n6 events received.\n");
  EXPECT_EQ(x10test::read_file(file), x10test::sample_file_text());
  // Base house code and clock, the clock once more, then the table.
  std::size_t base = box.log().find("request 4");
  // The search starts one past the first hit, or it would find the same request again. A missing
  // request gives npos, the largest value, so the comparisons below fail on it, with the last
  // check covering a missing table request.
  std::size_t clock = box.log().find("request 4", base + 1);
  std::size_t table = box.log().find("request 5");
  EXPECT_LT(base, clock);
  EXPECT_LT(clock, table);
  EXPECT_NE(table, std::string::npos) << box.log();
  EXPECT_EQ(x10::com1_port.installed, 0);  // closed again
}

TEST_F(BrestolTest, QuietUploadPrintsNothingAndGapsLeaveNoTrace) {
  // The same six records as in slots 0 to 5, now spread out and reaching the last slot, 127. The
  // file must not differ, as free slots write nothing.
  answer_sample_clock(
      table_reply(x10test::kSampleRecords, {3, 4, 40, 41, 100, 127}));
  EXPECT_EQ(run({"-q", file}), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(x10test::read_file(file), x10test::sample_file_text());
  EXPECT_EQ(request_codes(), (std::vector<int>{4, 4, 5}));
  EXPECT_EQ(pc.errors(), "");
  // After the file name -q is not taken, and named.
  x10::reset_link();
  EXPECT_EQ(run({file, "-q"}), 0);
  EXPECT_NE(output, "");
  EXPECT_EQ(pc.errors(), "x10: option -q after the file name is ignored\n");
}

// A box that lost its clock is still backed up, its day shown as unknown
// and its time as it stands.
TEST_F(BrestolTest, BoxClockWithoutAValidDayOrTime) {
  struct Case {
    uint8_t minutes, hours, day;
    const char* time_line;
    const char* day_line;
    // clang-format off
  } cases[] = {
      {44, 10, 0, "*      CP290 time is 10:44", "*      CP290 day is ??????"},
      {44, 10, 3, "*      CP290 time is 10:44", "*      CP290 day is ??????"},
      {44, 10, 128, "*      CP290 time is 10:44", "*      CP290 day is ??????"},
      {44, 10, 127, "*      CP290 time is 10:44", "*      CP290 day is ??????"},
      {61, 25, 32, "*      CP290 time is 25:61", "*      CP290 day is Saturday"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.day));
    x10::reset_link();
    pc.peer = x10test::ScriptedPeer(&pc.machine.clock());
    answer({clock_reply(c.minutes, c.hours, c.day, x10test::kSampleBase)},
           table_reply(x10test::kSampleRecords));
    std::vector<std::string> lines = x10test::kSampleLines;
    lines[1] = "*  X10 Powerhouse event status for " +
               x10::date_text(pc::local_time(pc::time_seconds()));
    lines[2] = c.time_line;
    lines[3] = c.day_line;
    EXPECT_EQ(run({"-q", file}), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(x10test::read_file(file), dos(lines));
    EXPECT_EQ(request_codes(), (std::vector<int>{4, 4, 5}));
  }
}

TEST_F(BrestolTest, EmptyBox) {
  // All 128 slots are free and the checksum is 0, which is a good upload: exit code 0, no house
  // lines, and the trailer straight after the base line.
  answer_sample_clock(table_reply({}));
  EXPECT_EQ(run({file}), 0);
  EXPECT_EQ(output, "Receiving timer events\n0 events received.\n");
  EXPECT_EQ(x10test::read_file(file),
            dos(kHeadAndBase) + "\r\n* 0 events received.\r\n");
}

// The readings run in the order base house code, time, table, and the first failure ends the
// upload with code 3. The file then holds what was written up to there and the error text, without
// the trailer that counts events.
TEST_F(BrestolTest, FailedReadingsWriteWhatTheyReached) {
  const std::string base_error =
      "\n\n**  Error during upload of base house code.\n";
  const std::string time_error = "\n\n**  Error during upload of X10 Time.\n";
  const std::string bad_status = "\n\n** Bad status from event upload.\n";
  // Passes both readings. The case "base byte cut" drops its last two bytes, the base house code
  // and the checksum.
  const Bytes good_clock = clock_reply(44, 10, 32, x10test::kSampleBase);
  const Bytes table = table_reply(x10test::kSampleRecords);
  // One failure and its traces: the replies, the expected screen and file, and the codes of the
  // requests sent before BRESTOL gave up.
  struct Case {
    const char* what;
    std::vector<Bytes> clocks;
    Bytes table;
    std::string screen;
    std::vector<std::string> file_lines;  // before the error text
    std::string file_error;
    std::vector<int> requests;
  };
  // clang-format off
  const Case cases[] = {
      {"silent box", {kNoReply}, table, base_error, kHeadTwoLines, base_error, {4}},
      {"base checksum", {clock_reply(44, 10, 32, 0xF0, 1)}, table, base_error, kHeadTwoLines,
       base_error, {4}},
      {"base status missing", {Bytes(x10test::kSync)}, table, base_error, kHeadTwoLines,
       base_error, {4}},
      {"base byte not a house", {clock_reply(44, 10, 32, 0xF1)}, table, base_error,
       kHeadTwoLines, base_error, {4}},
      {"base byte cut", {Bytes(good_clock.begin(), good_clock.end() - 2)}, table, base_error,
       kHeadTwoLines, base_error, {4}},
      {"clock checksum", {good_clock, clock_reply(44, 10, 32, 0xF0, 1)}, table, time_error,
       kHeadTwoLines, time_error, {4, 4}},
      {"clock silent", {good_clock, kNoReply}, table, time_error, kHeadTwoLines, time_error,
       {4, 4}},
      {"table status 0", {good_clock}, concat({reply(0x00), Bytes(128, 0xFF), {0}}),
       "Receiving timer events", kHeadAndBase, bad_status, {4, 4, 5}},
      {"table silent", {good_clock}, kNoReply, "Receiving timer events", kHeadAndBase,
       bad_status, {4, 4, 5}},
  };
  // clang-format on
  // -q drops only the progress text; the error messages show all the same.
  for (bool quiet : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (quiet ? " -q" : ""));
      x10::reset_link();
      std::filesystem::remove(
          file);  // no file there: the failed upload takes the name
      // A new peer forgets the requests of the case before, so that request_codes and received()
      // cover this run alone.
      pc.peer = x10test::ScriptedPeer(&pc.machine.clock());
      answer(c.clocks, c.table);
      int64_t start = pc::monotonic_ms();
      // The header's date is the PC's at the start; earlier cases moved it on.
      std::vector<std::string> lines = c.file_lines;
      lines[1] = "*  X10 Powerhouse event status for " +
                 x10::date_text(pc::local_time(pc::time_seconds()));
      EXPECT_EQ(run(quiet ? std::vector<std::string>{"-q", file}
                          : std::vector<std::string>{file}),
                3);
      // True for the two table cases. Their bad status text is expected in the file but not on the
      // screen, so with -q the screen stays empty.
      const bool progress = c.screen == "Receiving timer events";
      EXPECT_EQ(output, quiet && progress ? "" : c.screen);
      EXPECT_EQ(x10test::read_file(file), dos(lines) + crlf(c.file_error));
      // With no older file to keep, the failed upload lands under the name itself and no .failed
      // file appears beside it.
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.evt"});
      EXPECT_EQ(pc.errors(), "");
      EXPECT_EQ(request_codes(), c.requests);
      // Every preamble sent belongs to a request: none went ahead of one
      // that the failure then kept back.
      pc::idle(pc::monotonic_ms() + 1000);
      // Rebuilds the whole byte stream from the recorded requests, one preamble before each. A
      // preamble without its request would make the received bytes longer than this.
      x10test::Bytes frames;
      for (const x10test::Bytes& r : pc.peer.requests())
        frames = concat({frames, x10test::kPreamble, r});
      EXPECT_EQ(pc.peer.received(), frames);
      // Three requests at 5 s each, and 2 s more that also cover the idle second above: 17 s of
      // virtual time.
      EXPECT_LT(pc::monotonic_ms() - start,
                3 * 5000 + 2000);  // a timeout each at most
    }
  }
}

TEST_F(BrestolTest, BadChecksumKeepsTheEventsAndNamesBothSums) {
  // The delta of 2 makes the box send 142 where the records add up to 140 in the low byte.
  answer_sample_clock(table_reply(x10test::kSampleRecords, {}, 2));
  const std::string message =
      "\n\n** Bad checksum at end of event upload.  Received: 142, calc 140.\n";
  EXPECT_EQ(run({file}), 3);
  EXPECT_EQ(output, "Receiving timer events" + std::string(6, '\xFA') +
                        message + "\n6 events received.\n");
  // Leaves out the sample's last two lines, the blank one and the event count, because the
  // checksum message comes between the events and them.
  std::vector<std::string> events(x10test::kSampleLines.begin(),
                                  x10test::kSampleLines.end() - 2);
  EXPECT_EQ(
      x10test::read_file(file),
      dos(events) +
          "\r\n\r\n** Bad checksum at end of event upload.  Received: 142, calc "
          "140.\r\n\r\n* 6 events received.\r\n");
  // The -q option takes away the marks and the event count, but not the exit code or the message.
  EXPECT_EQ(run({"-q", file}), 3);
  EXPECT_EQ(output, message);  // shown even when quiet
}

// A table that stops inside the fourth record: the reading ends at the first
// missing byte, not a reply timeout for every byte still to come.
TEST_F(BrestolTest, CutTableEndsAtTheFirstMissingByte) {
  Bytes table = table_reply(x10test::kSampleRecords);
  // Six sync bytes, the status byte, three whole records of eight bytes and five bytes of the
  // fourth: 36 bytes in all.
  table.resize(6 + 1 + 3 * 8 + 5);
  answer_sample_clock(table);
  int64_t start = pc::monotonic_ms();
  EXPECT_EQ(run({file}), 3);
  // One reply timeout (4-5 s) and the two clock reads' wait for the line to
  // fall silent (0.5 s each).
  EXPECT_LT(pc::monotonic_ms() - start, 7000);
  // The fourth record is incomplete, so it gets no mark and is not counted. The checksum never
  // arrives and is shown as -1.
  EXPECT_EQ(
      output,
      "Receiving timer events" + std::string(3, '\xFA') +
          "\n\n** Bad checksum at end of event upload.  Received: -1, calc 82.\n"
          "\n3 events received.\n");
  // Fourteen lines: the seven of the head, the blank line and two house lines, one separator and
  // the three complete events.
  std::vector<std::string> events(x10test::kSampleLines.begin(),
                                  x10test::kSampleLines.begin() + 14);
  EXPECT_EQ(
      x10test::read_file(file),
      dos(events) +
          "\r\n\r\n** Bad checksum at end of event upload.  Received: -1, calc "
          "82.\r\n\r\n* 3 events received.\r\n");
}

// A folder that is not there, a folder, a name under a file, a device, a
// FIFO nobody reads: the open fails at once, before the box is asked
// anything. The device is made in the test's folder, so that an open that
// lets it through replaces nothing of the machine's.
TEST_F(BrestolTest, FileThatCannotBeCreatedAsksTheBoxNothing) {
  answer_sample_clock(table_reply(x10test::kSampleRecords));
  dir.write("plain", "");
  std::vector<std::string> names = {dir.file("missing/out.evt"), dir.path(),
                                    dir.file("plain/out.evt"),
                                    dir.fifo("fifo")};
  std::string device = dir.device("full", 1, 7);
  if (!device.empty()) names.push_back(device);
  const std::vector<std::string> before = dir.entries();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    x10::reset_link();
    EXPECT_EQ(run({name}), 2);
    EXPECT_EQ(output,
              "Open of '" + name + "' failed - no upload from Powerhouse.\n");
    EXPECT_TRUE(pc.peer.received().empty());
    EXPECT_EQ(x10::com1_port.installed, 0);
  }
  EXPECT_EQ(dir.entries(), before);
}

// An upload that fails leaves the file that was there as it was: the
// failed upload's text goes beside it, and standard error names it. A good
// upload then takes its place.
TEST_F(BrestolTest, FailedUploadKeepsTheOldFile) {
  const std::string old_text = "house a\r\nunit 1 on 06:00 everyday\r\n";
  dir.write("out.evt", old_text);
  const std::string link = dir.file("link.evt");
  // The target is relative and resolves in the link's own folder, so both names lead to out.evt.
  std::filesystem::create_symlink("out.evt", link);
  for (const std::string& name : {file, link}) {
    SCOPED_TRACE(name);
    x10::reset_link();
    // This peer has no replies set, so the upload fails at its first reading, the base house code.
    pc.peer = x10test::ScriptedPeer(&pc.machine.clock());
    EXPECT_EQ(run({"-q", name}), 3);
    EXPECT_EQ(output, "\n\n**  Error during upload of base house code.\n");
    EXPECT_EQ(x10test::read_file(file), old_text);
    // For the link too, the failed text goes beside the file it points to, not beside the link.
    EXPECT_NE(x10test::read_file(file + ".failed")
                  .find("Error during upload of base house code"),
              std::string::npos);
    // The message quotes the name as given on the command line, but the .failed path is built from
    // the real file.
    EXPECT_EQ(pc.errors(),
              "x10: '" + name +
                  "' is left as it was; the failed upload is in '" + file +
                  ".failed'\n");
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.evt", "out.evt",
                                                     "out.evt.failed"}));

  x10::reset_link();
  pc.peer = x10test::ScriptedPeer(&pc.machine.clock());
  answer_sample_clock(table_reply(x10test::kSampleRecords));
  EXPECT_EQ(run({"-q", link}), 0);
  std::string written = x10test::read_file(file);  // its header's time moved on
  // Compares from the third header line on, which leaves out the dated line above it.
  EXPECT_EQ(written.substr(written.find("CP290 time")),
            x10test::sample_file_text().substr(
                x10test::sample_file_text().find("CP290 time")));
  // The upload must replace the link's target; renaming a new file over the link itself would turn
  // it into a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(pc.errors(), "");
}

// A file that takes no more bytes is no success, and replaces nothing.
TEST_F(BrestolTest, WriteFailureIsExitTwo) {
  answer_sample_clock(table_reply(x10test::kSampleRecords));
  dir.write("out.evt", "old\n");
  {
    x10test::FileSizeLimit limit(200);
    EXPECT_EQ(run({"-q", file}), 2);
  }
  // Shown in spite of -q, like the upload errors.
  EXPECT_EQ(output,
            "Write of '" + file + "' failed - the file is not complete.\n");
  EXPECT_EQ(x10test::read_file(file), "old\n");
  // The 200 bytes that did fit are kept beside the old file, which stays whole.
  EXPECT_EQ(x10test::read_file(file + ".failed").size(), 200u);
  pc.errors();
}

// Only y or Y quits, with code 1; n and a bare Enter go on, and the upload then gives the full
// sample. The question appears even with -q.
TEST_F(BrestolTest, ControlBreakDuringTheTableQuitsOnYOnly) {
  const std::string question =
      "\nControl-Break detected.  Do you wish to quit? ";
  struct Case {
    const char* key;
    int code;
    std::string screen;
    std::string file;
    // clang-format off
  } cases[] = {
      {"y", 1, question + "Yes\n\n*** X10 PROCESSING TERMINATED ***\n\n", dos(kHeadAndBase)},
      {"Y", 1, question + "Yes\n\n*** X10 PROCESSING TERMINATED ***\n\n", dos(kHeadAndBase)},
      {"n", 0, question + "No\n\n*** X10 Processing Continues ***\n\n",
       x10test::sample_file_text()},
      {"\r", 0, question + "No\n\n*** X10 Processing Continues ***\n\n",
       x10test::sample_file_text()},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    x10::reset_link();
    // The key is queued before the run, so it is waiting when the question asks for it.
    pc.input(c.key);
    pc.peer = x10test::ScriptedPeer(&pc.machine.clock());
    pc.peer.reply_to_requests([this](const Bytes& request) {
      // The break comes with the table request, after both clock readings. That is why a quit
      // leaves the head and base line in the file but no event.
      if (request[0] == 5) pc.machine.press_break();
      return request[0] == 5 ? table_reply(x10test::kSampleRecords)
                             : clock_reply(44, 10, 32, x10test::kSampleBase);
    });
    EXPECT_EQ(run({"-q", file}), c.code);
    EXPECT_EQ(output, c.screen);
    std::string written = x10test::read_file(file);
    // The header's time of day is the PC's at the start; earlier cases moved it on.
    std::size_t date = written.find(" 1991\r\n");
    ASSERT_NE(date, std::string::npos) << written;
    // Cuts the eight characters of the time of day before the year out of both texts. The same
    // offsets fit both, because the header has the same length up to there.
    EXPECT_EQ(written.substr(0, date - 8) + written.substr(date),
              c.file.substr(0, date - 8) + c.file.substr(date));
    // The port has to be closed after a quit as well, although that path does not return through
    // brestol_run.
    EXPECT_EQ(x10::com1_port.installed, 0);
  }
}

TEST(TableText, RepliesWithoutAPort) {
  struct Case {
    const char* what;
    Bytes reply;
    int result;
    std::string text;
  };
  // A failed checksum still gets this trailer, but a bad status ends the text without it.
  const std::string trailer0 = "\r\n* 0 events received.\r\n";
  // The status byte and one record: mode 8, all seven days, 06:00, unit 1, house byte 0x61 and
  // function 2. No house letter has the byte 0x61, so it is written as a question mark.
  Bytes one = {0x01, 0x08, 0x7F, 6, 0, 0x80, 0x00, 0x61, 0x02};
  // Slot 0 holds the record, which leaves 127 free slots.
  for (int i = 1; i < 128; ++i) one.push_back(0xFF);
  // The record adds up to 368, so the byte sent is 112. The status byte and the free slots are not
  // part of it.
  one.push_back(static_cast<uint8_t>(0x08 + 0x7F + 6 + 0x80 + 0x61 + 0x02));
  // clang-format off
  const Case cases[] = {
      {"nothing", {}, 3, "\r\n\r\n** Bad status from event upload.\r\n"},
      {"status only", {0x01}, 3,
       "\r\n\r\n** Bad checksum at end of event upload.  Received: -1, calc 0.\r\n" + trailer0},
      {"empty table", concat({{0x01}, Bytes(128, 0xFF), {0x00}}), 0, trailer0},
      {"no checksum byte", concat({{0x01}, Bytes(128, 0xFF)}), 3,
       "\r\n\r\n** Bad checksum at end of event upload.  Received: -1, calc 0.\r\n" + trailer0},
      {"status 2", concat({{0x02}, Bytes(128, 0xFF), {0x00}}), 3,
       "\r\n\r\n** Bad status from event upload.\r\n"},
      {"no house letter", one, 0,
       "\r\n* Change to house ?\r\nHouse ?\r\n" + std::string(79, '*') + "\r\n" +
           "units(1)        on  (06:00)                             normal     everyday\r\n" +
           "\r\n* 1 events received.\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither 0 nor 3, so a result that table_text failed to set would be noticed.
    int result = -1;
    EXPECT_EQ(table_text(c.reply.data(), c.reply.size(), &result), c.text);
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
}  // namespace brestol
