#include "daemon/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cp290d {
namespace {

// A virtual clock and a wait that records each timeout and moves the clock
// on by it, as a poll that found nothing ready.
struct Virtual {
  int64_t now = 1000;
  std::vector<int> waits;
  EventLoop loop{[this] { return now; }, 60000,
                 [this](std::vector<pollfd>&, int timeout_ms) {
                   waits.push_back(timeout_ms);
                   now += timeout_ms;
                   return 0;
                 }};
};

TEST(EventLoop, TimersFireWhenDueInOrderAndEachWaitEndsAtTheNearest) {
  Virtual v;
  std::vector<std::string> fired;
  int64_t a_due = 1500, b_due = 1200;
  v.loop.add_timer([&] { return a_due; },
                   [&](int64_t now) {
                     fired.push_back("a@" + std::to_string(now));
                     a_due = -1;  // disarmed
                   });
  v.loop.add_timer([&] { return b_due; },
                   [&](int64_t now) {
                     fired.push_back("b@" + std::to_string(now));
                     b_due = now + 300;
                   });
  for (int i = 0; i < 4; ++i) v.loop.turn();
  // Due at 1200, 1500 (both: a first, as added), 1800.
  EXPECT_EQ(fired,
            (std::vector<std::string>{"b@1200", "a@1500", "b@1500", "b@1800"}));
  EXPECT_EQ(v.waits, (std::vector<int>{200, 300, 300, 300}));
}

TEST(EventLoop, NothingArmedWaitsTheLongestAndNothingPastSpins) {
  Virtual v;
  int fires = 0;
  int64_t due = 0;  // long past
  v.loop.add_timer([&] { return due; },
                   [&](int64_t now) {
                     ++fires;
                     due = -1;
                     EXPECT_EQ(now, 1000);
                   });
  v.loop.turn();
  v.loop.turn();
  EXPECT_EQ(fires, 1);
  EXPECT_EQ(v.waits, (std::vector<int>{60000, 60000}));
}

// A timer's handler may arm one registered after it in the same turn.
TEST(EventLoop, ATimerArmedByAnEarlierOneFiresInTheSameTurn) {
  Virtual v;
  int64_t first = 1000, second = -1;
  bool second_fired = false;
  v.loop.add_timer([&] { return first; },
                   [&](int64_t now) {
                     first = -1;
                     second = now;
                   });
  v.loop.add_timer([&] { return second; },
                   [&](int64_t) {
                     second_fired = true;
                     second = -1;
                   });
  v.loop.turn();
  EXPECT_TRUE(second_fired);
}

// With poll(2): a ready pipe's handler runs with the time the wait ended,
// before the deadline; an idle one waits out the deadline.
TEST(EventLoop, ReadyDescriptorEndsTheWaitAndGetsItsHandler) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int64_t now = 0;
  std::vector<int> timeouts;
  EventLoop loop([&] { return now; }, 60000,
                 [&](std::vector<pollfd>& p, int timeout_ms) {
                   timeouts.push_back(timeout_ms);
                   now += 7;
                   return ::poll(p.data(), nfds_t(p.size()), 0);
                 });
  std::vector<int64_t> read_at;
  loop.add_descriptor([&] { return fds[0]; }, nullptr,
                      [&](short revents, int64_t at) {
                        char c;
                        EXPECT_TRUE(revents & POLLIN);
                        EXPECT_EQ(read(fds[0], &c, 1), 1);
                        read_at.push_back(at);
                      });
  loop.add_descriptor([] { return -1; }, nullptr,
                      [](short, int64_t) { ADD_FAILURE() << "no descriptor"; });
  loop.add_timer([] { return 5000; }, [](int64_t) {});
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.turn();
  loop.turn();
  EXPECT_EQ(read_at, (std::vector<int64_t>{7}));
  EXPECT_EQ(timeouts, (std::vector<int>{5000, 4993}));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace cp290d
