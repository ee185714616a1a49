// The bridge's connection to the MQTT broker: libmosquitto driven from the
// daemon's own poll loop (its socket, loop_read, loop_write and loop_misc;
// no thread of its own). A lost or refused connection is tried again after
// a backoff that doubles up to a bound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "daemon/broker_link.h"
#include "daemon/mqtt_message.h"

struct mosquitto;
struct mosquitto_message;

namespace cp290d {

class MqttLink : public BrokerLink {
 public:
  MqttLink(std::string host, int port, MqttCallbacks callbacks);
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Sets the last will (offline, retained) and starts connecting; false
  // when the library cannot be set up or refuses an option (a TLS file).
  bool start(const MqttOptions& options, const std::string& will_topic,
             int64_t now_ms, std::string& error) override;
  // The socket to poll, -1 while there is none.
  int fd() const override;
  bool wants_write() const override;
  void readable(int64_t now_ms) override;
  void writable(int64_t now_ms) override;
  // Keepalive, connect timeout and retries.
  void advance(int64_t now_ms) override;
  int64_t next_deadline_ms() const override;
  bool connected() const override { return state_ == State::connected; }

  // Both log a call the library refuses. One the connection failed is a
  // lost connection: on the next, connected() subscribes and publishes
  // everything again. One that the message itself failed (a topic that is
  // not UTF-8, a filter with '#' inside) is logged and dropped.
  void publish(const Publish& message) override;
  void subscribe(const std::string& topic) override;
  // Publishes last, then disconnects, waiting at most timeout_ms.
  void stop(const Publish& last, int timeout_ms) override;

 private:
  enum class State { idle, connecting, connected, waiting };
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_disconnect(mosquitto*, void* self, int rc);
  static void on_message(mosquitto*, void* self,
                         const mosquitto_message* message);
  static void on_log(mosquitto*, void* self, int level, const char* text);
  // Why a call failed with rc, with the library's own line about it, and
  // for a TLS connection not yet made, what to check.
  std::string failure(int rc);
  void attempt(int64_t now_ms);
  void lost(const std::string& why, int64_t now_ms);
  // rc of a publish or subscribe of topic: logged, and a connection lost.
  void refused(const char* what, const std::string& topic, int rc);
  void flush(int timeout_ms);
  void log(const std::string& line);

  std::string host_;
  int port_;
  int keepalive_s_ = 30;
  bool tls_ = false;
  std::string library_error_;  // the library's last error line
  MqttCallbacks callbacks_;
  mosquitto* mosq_ = nullptr;
  State state_ = State::idle;
  bool ever_tried_ = false;
  int64_t retry_at_ms_ = 0;
  int64_t backoff_ms_ = 0;
  int64_t connect_deadline_ms_ = 0;
  int64_t next_misc_ms_ = 0;
  int64_t now_ms_ = 0;
};

}  // namespace cp290d
