#include "daemon/mqtt_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/host_clock.h"
#include "tests/support/mqtt_broker.h"

namespace cp290d {
namespace {

using x10test::host_ms;

// An MqttLink on a real broker, driven as cp290d's loop drives it.
struct LinkOnBroker {
  x10test::Broker broker;
  std::vector<std::string> lines;
  int connects = 0;
  MqttLink link{"127.0.0.1", broker.port(),
                MqttCallbacks{[this] { ++connects; }, nullptr,
                              [this](const std::string& line) {
                                lines.push_back(line);
                              }}};

  bool start() {
    std::string error;
    MqttOptions options;
    options.client_id = "link-test";
    return broker.start() &&
           link.start(options, "link-test/will", host_ms(), error);
  }
  // Runs the link until done() or timeout_ms.
  bool run_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    for (int64_t end = host_ms() + timeout_ms; host_ms() < end;) {
      if (done()) return true;
      pollfd p{link.fd(), short(POLLIN | (link.wants_write() ? POLLOUT : 0)),
               0};
      if (p.fd >= 0 && poll(&p, 1, 20) > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) link.readable(host_ms());
        if (p.revents & POLLOUT) link.writable(host_ms());
      } else if (p.fd < 0) {
        x10test::pause_ms(20);
      }
      link.advance(host_ms());
    }
    return done();
  }
  bool logged(const std::string& start) const {
    for (const std::string& line : lines)
      if (line.starts_with(start)) return true;
    return false;
  }
};

// What the library refuses is said. A message it can never take is dropped
// and the link goes on; a connection that fails under a call is lost, and
// the link connects again (and so subscribes and publishes again).
TEST(MqttLink, RefusedCallsLoggedAndRecovered) {
  LinkOnBroker t;
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.run_until([&] { return t.connects == 1; })) << t.lines.size();
  x10test::Subscriber watch(t.broker);

  t.link.publish(Publish{"link-test/\xC3", "x", false});
  EXPECT_TRUE(t.logged("mqtt: cannot publish link-test/\xC3: "));
  t.link.subscribe("link-test/#/x");
  EXPECT_TRUE(t.logged("mqtt: cannot subscribe to link-test/#/x: "));
  t.link.publish(Publish{"link-test/a", "after", true});
  EXPECT_TRUE(
      t.run_until([&] { return watch.wait_for("link-test/a after", 50); }));
  EXPECT_EQ(t.connects, 1);

  // The socket can no longer send: the next publish finds it so.
  ASSERT_EQ(shutdown(t.link.fd(), SHUT_WR), 0);
  t.link.publish(Publish{"link-test/b", "lost", false});
  EXPECT_TRUE(t.logged("mqtt: cannot publish link-test/b: ")) << t.lines.back();
  EXPECT_TRUE(t.run_until([&] { return t.connects == 2; }, 8000));
}

}  // namespace
}  // namespace cp290d
