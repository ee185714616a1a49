// The service's wiring, in memory: which port's request goes to the box
// and which reply back to whom, the bridge's commands beside the ports',
// reports in the middle of an exchange, and the device lost. What the line
// queue decides on its own is its own test's; the real processes' tests
// keep the ptys, inotify and a real broker.
#include "daemon/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "daemon/memory/memory_io.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"

namespace cp290d {
namespace {

using x10test::Bytes;
using x10test::concat;
using x10test::reply;
using x10test::request_frame;

const Bytes kReadClock = request_frame(4, {});
const Bytes kClockReply = x10test::clock_reply(30, 7, 0x02);
const Bytes kBaseHouseA = request_frame(0, {0x60});
const Bytes kStatusOk = reply(0x01);
const Bytes kReportA1On = x10test::report(0x62, 0x00, 0x80);
// An empty event table: every slot free, the sum of no record.
const Bytes kEmptyTable =
    concat({reply(0x01, Bytes(wire::kSlotCount, wire::kFree)), {0x00}});

// The request code of a frame to the box, after its preamble.
int code_of(const Bytes& frame) {
  auto at = std::find_if(frame.begin(), frame.end(),
                         [](uint8_t b) { return b != 0xFF; });
  return at == frame.end() ? -1 : *at;
}

bool contains(const Bytes& got, const Bytes& part) {
  return std::search(got.begin(), got.end(), part.begin(), part.end()) !=
         got.end();
}

bool starts_with(const Bytes& got, const Bytes& head) {
  return got.size() >= head.size() &&
         std::equal(head.begin(), head.end(), got.begin());
}

bool ends_with(const Bytes& got, const Bytes& tail) {
  return got.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), got.end() - long(tail.size()));
}

// cp290d with ports a and b (programs on both), no heartbeat unless asked,
// and the bridge with units A1 and J4 when asked.
struct InMemory {
  x10test::TempDir dir;
  memory::World world;
  std::unique_ptr<Service> service;

  explicit InMemory(bool bridge = false, bool settle = true) {
    CommandLine c;
    c.device = "/dev/box";
    c.ports = {dir.file("a"), dir.file("b")};
    c.log = dir.file("cp290d.log");
    c.heartbeat_s = settle ? 0 : 60;
    if (bridge) {
      c.mqtt_host = "broker";
      c.config = dir.write("cp290d.conf", "A1 = Porch lamp\nJ4 = Heater\n");
      chmod(c.config.c_str(), 0600);
    }
    service = std::make_unique<Service>(c, world.io());
    std::string error;
    EXPECT_TRUE(service->start(error)) << error;
    world.open_port(0);
    world.open_port(1);
    if (bridge && settle) settle_bridge();
  }

  // The bridge connected, what the daemon asks of the box at start
  // answered (its table empty), the read-back over.
  void settle_bridge() {
    world.broker().connect();
    auto table_read = [&] { return logged("event table read: 0 events"); };
    for (size_t answered = 0; answered < 4; ++answered) {
      EXPECT_TRUE(until([&] {
        return table_read() || world.box().frames.size() > answered;
      }));
      if (table_read()) break;
      answer();
    }
    EXPECT_TRUE(table_read()) << log_text();
    EXPECT_TRUE(until([&] { return logged("mqtt: discovery sent"); }));
  }

  // The box answers its last request as a box does: a clock, an empty
  // table, or the status, and for a direct command then its report.
  void answer() {
    Bytes frame = world.box().frames.back();
    int code = code_of(frame);
    if (code == wire::kReadClock) return box_says(kClockReply);
    if (code == wire::kUploadEventTable) return box_says(kEmptyTable);
    box_says(kStatusOk);
    if (code != wire::kDirectCommand) return;
    pass(300);
    const uint8_t* d = &frame[size_t(wire::kPreambleLength) + 1];
    world.box().says(
        x10test::report(uint8_t(d[1] | (d[0] & 0x0F)), d[2], d[3]));
  }

  template <typename Done>
  bool until(Done done, int64_t limit_ms = 60000) {
    return memory::run_until(*service, world, done, limit_ms);
  }
  // The box has had n frames.
  bool box_gets(size_t n) {
    return until([&] { return world.box().frames.size() >= n; });
  }
  // The box answers once its last request has had its time on the line.
  void box_says(const Bytes& bytes) {
    pass(int64_t(world.box().frames.back().size()) * 1000 /
             wire::kBytesPerSecond +
         20);
    world.box().says(bytes);
  }
  // ms of the virtual clock go by, the service's timers doing their work.
  void pass(int64_t ms) {
    world.stop_at_ms = world.now_ms + ms;
    until([&] { return world.now_ms >= world.stop_at_ms; }, ms + 1);
    world.stop_at_ms = -1;
  }
  std::string log_text() const {
    std::ifstream in(dir.file("cp290d.log"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool logged(const std::string& text) const {
    return log_text().find(text) != std::string::npos;
  }
  bool published_with(const std::string& topic_part,
                      const std::string& payload_part) const {
    return std::any_of(world.broker_published().begin(),
                       world.broker_published().end(), [&](const Publish& p) {
                         return p.topic.find(topic_part) != std::string::npos &&
                                p.payload.find(payload_part) !=
                                    std::string::npos;
                       });
  }
  memory::Port& port(size_t i) { return world.port(i); }
};

// Each port's request goes to the box as its program wrote it, and the
// reply to that port alone; the next port's waits its turn.
TEST(ServiceInMemory, EachRequestToTheBoxAndItsReplyToItsPortAlone) {
  InMemory d;
  d.port(0).writes(kReadClock);
  d.port(1).writes(kBaseHouseA);
  ASSERT_TRUE(d.box_gets(1));
  d.pass(500);
  ASSERT_EQ(d.world.box().frames.size(), 1u) << "one at a time";
  EXPECT_EQ(d.world.box().frames[0], kReadClock);
  d.box_says(kClockReply);
  ASSERT_TRUE(d.until([&] { return d.port(0).got == kClockReply; }));
  ASSERT_TRUE(d.box_gets(2));
  EXPECT_EQ(d.world.box().frames[1], kBaseHouseA);
  d.box_says(kStatusOk);
  ASSERT_TRUE(d.until([&] { return d.port(1).got == kStatusOk; }));
  d.pass(2000);
  EXPECT_EQ(d.port(0).got, kClockReply);
  EXPECT_EQ(d.port(1).got, kStatusOk);
}

// A report the box sends in a port's exchange: the port gets its reply,
// the other port the report, the broker the unit's new state; the asker
// the report too once its exchange has settled.
TEST(ServiceInMemory, AReportInAnExchangeGoesToTheBridgeAndTheOtherPort) {
  InMemory d(true);
  size_t before = d.world.broker_published().size();
  d.port(0).writes(kReadClock);
  ASSERT_TRUE(d.box_gets(d.world.box().frames.size() + 1));
  d.box_says(concat({kReportA1On, kClockReply}));
  ASSERT_TRUE(d.until([&] { return ends_with(d.port(0).got, kClockReply); }));
  EXPECT_EQ(d.port(0).got, kClockReply) << "the report held back";
  ASSERT_TRUE(d.until([&] { return d.port(1).got == kReportA1On; }));
  ASSERT_TRUE(
      d.until([&] { return d.port(0).got.size() > kClockReply.size(); }));
  EXPECT_EQ(d.port(0).got, concat({kClockReply, kReportA1On}));
  bool a1_on = false;
  for (size_t i = before; i < d.world.broker_published().size(); ++i) {
    const Publish& p = d.world.broker_published()[i];
    if (p.topic == "cp290/a1/state" &&
        p.payload.find("ON") != std::string::npos)
      a1_on = true;
  }
  EXPECT_TRUE(a1_on);
}

// Commands from the bridge while a port holds the line: a unit's latest
// replaces the one still waiting, another unit's keeps its place, and the
// other port's request takes its turn between the bridge's.
TEST(ServiceInMemory,
     BridgeCommandsTakeTurnsWithThePortsAndTheLatestForAUnitWins) {
  InMemory d(true);
  size_t own = d.world.box().frames.size();
  d.port(0).writes(kReadClock);
  ASSERT_TRUE(d.box_gets(own + 1));
  d.world.broker().deliver("cp290/a1/set", "ON");
  d.world.broker().deliver("cp290/j4/set", "ON");
  d.world.broker().deliver("cp290/a1/set", "OFF");
  d.port(1).writes(kBaseHouseA);
  d.pass(100);
  d.answer();
  std::vector<int> codes;
  for (size_t n = own + 2; n <= own + 4; ++n) {
    ASSERT_TRUE(d.box_gets(n)) << n << "\n" << d.log_text();
    codes.push_back(code_of(d.world.box().frames.back()));
    d.answer();
  }
  d.pass(20000);
  const std::vector<Bytes>& f = d.world.box().frames;
  ASSERT_EQ(f.size(), own + 4);
  EXPECT_EQ(codes,
            (std::vector<int>{wire::kDirectCommand, wire::kSetBaseHouseCode,
                              wire::kDirectCommand}));
  EXPECT_TRUE(d.logged("superseded"));
  // A1 off, then J4 on: the first A1 on never sent.
  EXPECT_EQ(f[own + 1][17] & 0x0F, wire::kOff);
  EXPECT_EQ(f[own + 3][17] & 0x0F, wire::kOn);
  // Each reply to its asker; the commands' reports to both.
  EXPECT_TRUE(starts_with(d.port(0).got, kClockReply));
  EXPECT_FALSE(contains(d.port(0).got, kStatusOk));
  EXPECT_TRUE(contains(d.port(1).got, kStatusOk));
  EXPECT_TRUE(d.published_with("cp290/a1/state", "OFF"));
  EXPECT_TRUE(d.published_with("cp290/j4/state", "ON"));
}

// What a program wrote before it closed its port is its own: sent for it,
// the reply to no one (not to the next program). When the next program
// has opened the port in the same moment, the bytes may be that one's,
// and its reply is.
TEST(ServiceInMemory, APortsBytesAtACloseAreThoseOfWhoeverWroteThem) {
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened at once" : "closed");
    InMemory d;
    d.port(0).writes(kReadClock);
    d.world.close_port(0);
    if (reopened) d.world.open_port(0);
    ASSERT_TRUE(d.box_gets(1));
    EXPECT_EQ(d.world.box().frames[0], kReadClock);
    if (!reopened) d.world.open_port(0);  // the next program
    d.box_says(kClockReply);
    d.pass(3000);
    EXPECT_EQ(d.port(0).got, reopened ? kClockReply : Bytes{});
    EXPECT_TRUE(d.logged("a: closed"));
  }
}

// The device lost in a port's exchange: the port gets no part of a reply,
// the ports stay, the device is opened again and the next request answered.
// A device that stalls is taken as gone the same way.
TEST(ServiceInMemory, ADeviceLostOrStalledIsReopenedAndServesTheNextRequest) {
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled" : "hung up");
    InMemory d;
    memory::Box& box = d.world.box();
    if (stall) {
      box.stall();
    } else {
      d.port(0).writes(kReadClock);
      ASSERT_TRUE(d.box_gets(1));
      d.box_says(Bytes(kClockReply.begin(), kClockReply.begin() + 8));
      d.pass(100);
      box.unplug();
    }
    d.port(0).writes(kReadClock);
    ASSERT_TRUE(d.until([&] { return d.logged("gone ("); }));
    EXPECT_TRUE(d.logged(stall ? "gone (stalled" : "gone (hung up"));
    box.plug();
    ASSERT_TRUE(d.until([&] { return box.opens == 2; }));
    d.port(0).writes(kReadClock);
    size_t sent = box.frames.size();
    ASSERT_TRUE(d.box_gets(sent + 1));
    d.box_says(kClockReply);
    ASSERT_TRUE(d.until([&] { return ends_with(d.port(0).got, kClockReply); }));
    EXPECT_EQ(d.port(0).got, kClockReply) << "nothing of the lost exchange";
  }
}

// Nothing spins: with the broker lost in the middle of its read-back and
// the device gone and tried again, every wait ends at a deadline.
TEST(ServiceInMemory,
     NothingSpinsWithTheBrokerLostMidReadBackAndTheDeviceGone) {
  InMemory d(true, false);
  d.world.box().unplug();
  d.world.broker().connect();
  d.world.broker().lose();  // before the read-back's token comes back
  int64_t start_ms = d.world.now_ms;
  d.pass(120000);
  EXPECT_GE(d.world.now_ms, start_ms + 120000) << "spinning";
  EXPECT_TRUE(d.logged("No such file or directory; trying again"));
  EXPECT_LT(d.world.waits.size(), 100u);
  EXPECT_LT(std::count(d.world.waits.begin(), d.world.waits.end(), 0), 10);
}

}  // namespace
}  // namespace cp290d
