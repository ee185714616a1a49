// A real MQTT broker for cp290d's bridge tests: Debian's mosquitto on
// 127.0.0.1 and a free port, its configuration in a directory of its own
// (never port 1883, never a system broker), and its command-line clients
// to watch and send messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace x10test {

// A TCP port on 127.0.0.1 that nobody listens on just now.
int free_loopback_port();

class Broker {
 public:
  // On a free port; extra goes at the end of its configuration (a second
  // listener, say).
  explicit Broker(const std::string& extra = "");
  // Starts it (again, on the same port) and waits until it listens.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

// mosquitto_sub on every topic, lines "topic payload" in a file; raw:
// lines "RETAINED TOPIC HEX-PAYLOAD", which keep empty payloads and line
// ends (for HaDiscovery::replay).
class Subscriber {
 public:
  explicit Subscriber(const Broker& broker, bool raw = false);
  bool wait_for(const std::string& line, int timeout_ms = 5000,
                int times = 1) const;
  std::string text() const;
  int count(const std::string& line) const;
  // raw: every payload that came whole on topic, in order, its bytes as
  // sent.
  std::vector<std::string> payloads(const std::string& topic) const;
  // raw: the last payload on topic that holds part, waiting for one up to
  // timeout_ms; "" when none came.
  std::string payload_with(const std::string& topic, const std::string& part,
                           int timeout_ms = 8000) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// The bytes of mosquitto_sub's %x (two hex digits each).
std::string unhex(const std::string& hex);

// Publishes one message with mosquitto_pub; true when it was sent.
bool mqtt_publish(const Broker& broker, const std::string& topic,
                  const std::string& payload, bool retain = false);
// Publishes each of payloads in turn from one client, as fast as it goes.
bool mqtt_publish_all(const Broker& broker, const std::string& topic,
                      const std::vector<std::string>& payloads);

}  // namespace x10test
