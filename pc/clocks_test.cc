#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pc/clocks.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"

namespace pc {
namespace {

TEST(ParseLocalTime, AcceptsOnlyTheFullForm) {
  int64_t t = parse_local_time("1996-03-05 07:45:30");
  ASSERT_GT(t, 0);
  std::tm tm = local_time(t);
  EXPECT_EQ(tm.tm_year, 96);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 7);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_sec, 30);
  for (const char* bad :
       {"", "1996-03-05", "1996-03-05 07:45", "1996-02-30 10:00:00",
        "1996-03-05 24:00:00", "1996-03-05 07:60:00", "1996-03-05 07:45:30x",
        "yesterday", "1996-13-01 00:00:00"})
    EXPECT_EQ(parse_local_time(bad), -1) << bad;
  EXPECT_EQ(parse_local_time(nullptr), -1);
}

TEST(VirtualClock, StandsStillUntilAdvancedAndNeverGoesBack) {
  auto clock = make_virtual_clock(parse_local_time("2000-01-01 00:00:00"));
  int64_t m = clock->monotonic_ms(), w = clock->wall_ms();
  EXPECT_EQ(clock->monotonic_ms(), m);
  clock->advance_to(m + 1500);
  EXPECT_EQ(clock->wall_ms(), w + 1500);
  clock->advance_to(m);
  EXPECT_EQ(clock->monotonic_ms(), m + 1500);
}

TEST(Clocks, SetTimeOfDayKeepsTheDateAndMovesOnlyWallTime) {
  for (bool fake : {false, true}) {
    int64_t start = parse_local_time("1996-03-05 07:45:30");
    auto clock = fake ? make_fake_clock(start) : make_virtual_clock(start);
    int64_t mono = clock->monotonic_ms();
    ASSERT_EQ(clock->set_time_of_day(23, 59, 58, 50), 0);
    EXPECT_GE(clock->monotonic_ms(), mono);
    int64_t wall = clock->wall_ms();
    int64_t expected = parse_local_time("1996-03-05 23:59:58") * 1000 + 500;
    EXPECT_GE(wall, expected);
    EXPECT_LT(wall, expected + 1000);
  }
}

TEST(DosSetTime, ValidatesEachField) {
  x10test::TestPc pc("1996-03-05 07:45:30");
  struct Case {
    int h, m, s, hs, result;
  } cases[] = {{0, 0, 0, 0, 0},     {23, 59, 59, 99, 0}, {24, 0, 0, 0, 0xFF},
               {-1, 0, 0, 0, 0xFF}, {0, 60, 0, 0, 0xFF}, {0, 0, 60, 0, 0xFF},
               {0, 0, 0, 100, 0xFF}};
  for (const Case& c : cases)
    EXPECT_EQ(dos_set_time(c.h, c.m, c.s, c.hs), c.result) << c.h << ":" << c.m;
  ASSERT_EQ(dos_set_time(12, 34, 56, 0), 0);
  std::tm tm = local_time(time_seconds());
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 34);
  EXPECT_EQ(tm.tm_sec, 56);
}

TEST(BiosTicks, CountSinceMidnightAndTheMidnightFlagOnce) {
  x10test::TestPc pc("1996-03-05 23:59:59");
  TickCount first = bios_tick_count();
  // 86399 s after midnight at 1193180 / 65536 ticks a second.
  EXPECT_EQ(first.ticks, static_cast<uint32_t>(86399LL * 1193180 / 65536));
  EXPECT_FALSE(first.midnight);
  pc.machine.clock().advance_to(monotonic_ms() + 1500);
  TickCount after = bios_tick_count();
  EXPECT_TRUE(after.midnight);
  EXPECT_EQ(after.ticks, static_cast<uint32_t>(500LL * 1193180 / 65536000));
  EXPECT_FALSE(bios_tick_count().midnight);
}

// The one reader of X10_FAKE_TIME, for the programs and for cp290d.
TEST(FromEnvironment, ClockAndComplaint) {
  const int64_t fake = parse_local_time("1991-12-21 10:45:00");
  const struct {
    const char* value;  // nullptr: unset
    bool fake;
    const char* complaint;
  } cases[] = {
      {nullptr, false, ""},
      {"1991-12-21 10:45:00", true, ""},
      {"1991-12-21", false,
       "X10_FAKE_TIME '1991-12-21' is not of the form YYYY-MM-DD hh:mm:ss; "
       "using the real clock"},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("X10_FAKE_TIME", c.value, 1);
    else
      unsetenv("X10_FAKE_TIME");
    std::string complaint = "left over";
    std::unique_ptr<Clock> clock = clock_from_environment(complaint);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(complaint, c.complaint) << (c.value ? c.value : "unset");
    int64_t now = clock->wall_ms() / 1000;
    if (c.fake) {
      EXPECT_GE(now, fake);
      EXPECT_LE(now, fake + 5);
    } else {
      EXPECT_GT(now, parse_local_time("2020-01-01 00:00:00"));
    }
    // A fake clock never sets the host's.
    EXPECT_EQ(clock->sets_host_clock(), !c.fake);
  }
  unsetenv("X10_FAKE_TIME");
}

TEST(FromEnvironment, FakeTimeAndMalformedValue) {
  x10test::TempDir dir;
  setenv("X10COM1", dir.file("COM1").c_str(), 1);
  setenv("X10COM2", dir.file("COM2").c_str(), 1);
  setenv("X10_FAKE_TIME", "1991-12-21 10:45:00", 1);
  {
    auto m = Machine::from_environment("virsak");
    MachineScope scope(*m);
    int64_t now = time_seconds();
    int64_t want = parse_local_time("1991-12-21 10:45:00");
    EXPECT_GE(now, want);
    EXPECT_LE(now, want + 5);
    EXPECT_FALSE(m->clock().is_virtual());
    EXPECT_EQ(m->line(1)->name(), dir.file("COM1"));
  }
  setenv("X10_FAKE_TIME", "1991-12-21", 1);
  {
    // The complaint goes to standard error; catch it in a file.
    std::FILE* err = std::fopen(dir.file("err").c_str(), "w+");
    ASSERT_NE(err, nullptr);
    int saved = dup(2);
    dup2(fileno(err), 2);
    auto m = Machine::from_environment("virsak");
    dup2(saved, 2);
    close(saved);
    char text[256] = {};
    std::rewind(err);
    std::size_t n = std::fread(text, 1, sizeof text - 1, err);
    std::fclose(err);
    EXPECT_EQ(std::string(text, n),
              "virsak: X10_FAKE_TIME '1991-12-21' is not of the form "
              "YYYY-MM-DD hh:mm:ss; using the real clock\n");
    MachineScope scope(*m);
    EXPECT_GT(time_seconds(), parse_local_time("2020-01-01 00:00:00"));
  }
  unsetenv("X10_FAKE_TIME");
  unsetenv("X10COM1");
  unsetenv("X10COM2");
}

}  // namespace
}  // namespace pc
