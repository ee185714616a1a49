// The bridge's link to the MQTT broker as cp290d's service uses it: driven
// from the service's loop (its socket, read, write and timers). MqttLink is
// the real one (libmosquitto); tests have one in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "daemon/mqtt_message.h"

namespace cp290d {

// How to reach the broker beyond its address.
struct MqttOptions {
  std::string client_id;
  std::string user, password;
  int keepalive_s = 30;
  std::string ca_file, cert_file, key_file;  // TLS when ca_file is set
};

struct MqttCallbacks {
  std::function<void()> connected;  // subscribe and publish everything here
  // retained: kept by the broker from before this subscription.
  std::function<void(const std::string& topic, const std::string& payload,
                     bool retained)>
      message;
  std::function<void(const std::string&)> log;
};

class BrokerLink {
 public:
  virtual ~BrokerLink() = default;
  // Sets the last will (offline, retained) and starts connecting; false
  // when it cannot be set up.
  virtual bool start(const MqttOptions& options, const std::string& will_topic,
                     int64_t now_ms, std::string& error) = 0;
  virtual int fd() const = 0;  // to poll; -1 while there is none
  virtual bool wants_write() const = 0;
  virtual void readable(int64_t now_ms) = 0;
  virtual void writable(int64_t now_ms) = 0;
  // Its timers (keepalive, retries).
  virtual void advance(int64_t now_ms) = 0;
  virtual int64_t next_deadline_ms() const = 0;
  virtual bool connected() const = 0;
  virtual void publish(const Publish& message) = 0;
  virtual void subscribe(const std::string& topic) = 0;
  // Publishes last, then disconnects, waiting at most timeout_ms.
  virtual void stop(const Publish& last, int timeout_ms) = 0;
};

}  // namespace cp290d
