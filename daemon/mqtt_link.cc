#include "daemon/mqtt_link.h"

#include <mosquitto.h>
#include <poll.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp290d {

namespace {

constexpr int64_t kMiscIntervalMs = 5000;
constexpr int64_t kConnectTimeoutMs = 10000;
constexpr int64_t kFirstBackoffMs = 1000;
constexpr int64_t kMaxBackoffMs = 30000;
constexpr int kQos = 1;

}  // namespace

MqttLink::MqttLink(std::string host, int port, MqttCallbacks callbacks)
    : host_(std::move(host)), port_(port), callbacks_(std::move(callbacks)) {}

MqttLink::~MqttLink() {
  if (!mosq_) return;
  mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

void MqttLink::log(const std::string& line) {
  if (callbacks_.log) callbacks_.log("mqtt: " + line);
}

bool MqttLink::start(const MqttOptions& options, const std::string& will_topic,
                     int64_t now_ms, std::string& error) {
  mosquitto_lib_init();
  keepalive_s_ = options.keepalive_s;
  mosq_ = mosquitto_new(options.client_id.c_str(), true, this);
  if (!mosq_) {
    error = "cannot set up the MQTT client";
    mosquitto_lib_cleanup();
    return false;
  }
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_disconnect_callback_set(mosq_, on_disconnect);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_log_callback_set(mosq_, on_log);
  int rc =
      mosquitto_will_set(mosq_, will_topic.c_str(), 7, "offline", kQos, true);
  if (rc == MOSQ_ERR_SUCCESS && !options.user.empty())
    rc = mosquitto_username_pw_set(
        mosq_, options.user.c_str(),
        options.password.empty() ? nullptr : options.password.c_str());
  if (rc != MOSQ_ERR_SUCCESS) {
    error = mosquitto_strerror(rc);
    return false;
  }
  if (!options.ca_file.empty()) {
    auto file = [](const std::string& path) {
      return path.empty() ? nullptr : path.c_str();
    };
    // The library says only "invalid arguments" of a file it cannot read.
    for (const auto& [name, path] : {std::pair{"ca_file", options.ca_file},
                                     {"cert_file", options.cert_file},
                                     {"key_file", options.key_file}})
      if (!path.empty() && access(path.c_str(), R_OK) != 0) {
        error = "TLS: " + std::string(name) + " " + path + ": " +
                std::strerror(errno);
        return false;
      }
    tls_ = true;
    // The broker's certificate is checked against the CA and its name.
    rc = mosquitto_tls_set(mosq_, options.ca_file.c_str(), nullptr,
                           file(options.cert_file), file(options.key_file),
                           nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = "TLS: " + std::string(mosquitto_strerror(rc)) + " (ca_file " +
              options.ca_file +
              (options.cert_file.empty() ? ""
                                         : ", cert_file " + options.cert_file) +
              ")";
      return false;
    }
  }
  attempt(now_ms);
  return true;
}

void MqttLink::attempt(int64_t now_ms) {
  now_ms_ = now_ms;
  int rc = ever_tried_ ? mosquitto_reconnect_async(mosq_)
                       : mosquitto_connect_async(mosq_, host_.c_str(), port_,
                                                 keepalive_s_);
  ever_tried_ = true;
  if (rc != MOSQ_ERR_SUCCESS) {
    lost(std::string("cannot connect to ") + host_ + ":" +
             std::to_string(port_) + ": " +
             (rc == MOSQ_ERR_ERRNO ? "connection refused or unreachable"
                                   : failure(rc)),
         now_ms);
    return;
  }
  state_ = State::connecting;
  connect_deadline_ms_ = now_ms + kConnectTimeoutMs;
  next_misc_ms_ = now_ms + kMiscIntervalMs;
}

void MqttLink::lost(const std::string& why, int64_t now_ms) {
  if (state_ == State::connected || backoff_ms_ == 0) log(why);
  backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs
                                 : std::min(backoff_ms_ * 2, kMaxBackoffMs);
  state_ = State::waiting;
  retry_at_ms_ = now_ms + backoff_ms_;
  // Closes the socket; the next attempt makes a new one.
  mosquitto_disconnect(mosq_);
}

void MqttLink::on_connect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) {
    link->lost("broker refused the connection: " +
                   std::string(mosquitto_connack_string(rc)),
               link->now_ms_);
    return;
  }
  link->state_ = State::connected;
  link->backoff_ms_ = 0;
  link->log("connected to " + link->host_ + ":" + std::to_string(link->port_));
  if (link->callbacks_.connected) link->callbacks_.connected();
}

void MqttLink::on_disconnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0 && link->state_ != State::waiting)
    link->lost("connection lost: " + link->failure(rc), link->now_ms_);
}

void MqttLink::on_log(mosquitto*, void* self, int level, const char* text) {
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) && text)
    static_cast<MqttLink*>(self)->library_error_ = text;
}

std::string MqttLink::failure(int rc) {
  std::string why =
      rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  if (!library_error_.empty()) why += " (" + library_error_ + ")";
  library_error_.clear();
  if (tls_ && state_ != State::connected)
    why +=
        "; check ca_file, that the broker's certificate is signed by it, "
        "names the host given to --mqtt and is within its dates, and that "
        "the port takes TLS";
  return why;
}

void MqttLink::on_message(mosquitto*, void* self,
                          const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  if (!link->callbacks_.message || !message->topic) return;
  std::string payload;
  if (message->payload && message->payloadlen > 0)
    payload.assign(static_cast<const char*>(message->payload),
                   size_t(message->payloadlen));
  link->callbacks_.message(message->topic, payload, message->retain);
}

int MqttLink::fd() const {
  if (!mosq_ || (state_ != State::connecting && state_ != State::connected))
    return -1;
  return mosquitto_socket(mosq_);
}

bool MqttLink::wants_write() const {
  return mosq_ && mosquitto_want_write(mosq_);
}

void MqttLink::readable(int64_t now_ms) {
  now_ms_ = now_ms;
  if (fd() < 0) return;
  int rc = mosquitto_loop_read(mosq_, 1);
  if (rc != MOSQ_ERR_SUCCESS && state_ != State::waiting)
    lost("connection lost: " + failure(rc), now_ms);
}

void MqttLink::writable(int64_t now_ms) {
  now_ms_ = now_ms;
  if (fd() < 0) return;
  int rc = mosquitto_loop_write(mosq_, 1);
  if (rc != MOSQ_ERR_SUCCESS && state_ != State::waiting)
    lost("connection lost: " + failure(rc), now_ms);
}

void MqttLink::advance(int64_t now_ms) {
  now_ms_ = now_ms;
  if (!mosq_) return;
  if (state_ == State::waiting && now_ms >= retry_at_ms_) attempt(now_ms);
  if (state_ == State::connecting && now_ms >= connect_deadline_ms_) {
    lost("no answer from " + host_ + ":" + std::to_string(port_), now_ms);
    return;
  }
  if ((state_ == State::connected || state_ == State::connecting) &&
      now_ms >= next_misc_ms_) {
    next_misc_ms_ = now_ms + kMiscIntervalMs;
    int rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS && state_ != State::waiting)
      lost("connection lost: " + failure(rc), now_ms);
  }
}

int64_t MqttLink::next_deadline_ms() const {
  switch (state_) {
    case State::waiting: return retry_at_ms_;
    case State::connecting:
      return std::min(next_misc_ms_, connect_deadline_ms_);
    case State::connected: return next_misc_ms_;
    default: return -1;
  }
}

void MqttLink::publish(const Publish& message) {
  if (state_ != State::connected) return;  // all is published again on connect
  int rc = mosquitto_publish(mosq_, nullptr, message.topic.c_str(),
                             int(message.payload.size()),
                             message.payload.data(), kQos, message.retain);
  if (rc != MOSQ_ERR_SUCCESS) refused("publish", message.topic, rc);
}

void MqttLink::subscribe(const std::string& topic) {
  if (state_ != State::connected) return;  // subscribed again on connect
  int rc = mosquitto_subscribe(mosq_, nullptr, topic.c_str(), kQos);
  if (rc != MOSQ_ERR_SUCCESS) refused("subscribe to", topic, rc);
}

void MqttLink::refused(const char* what, const std::string& topic, int rc) {
  switch (rc) {
    // The message's own fault: no connection would take it.
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
      log(std::string("cannot ") + what + " " + topic + ": " +
          mosquitto_strerror(rc));
      return;
    default:
      lost(std::string("cannot ") + what + " " + topic + ": " + failure(rc) +
               "; connecting again",
           now_ms_);
  }
}

void MqttLink::flush(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && mosquitto_want_write(mosq_);
       waited += 50) {
    pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
    if (p.fd < 0 || poll(&p, 1, 50) < 0) return;
    if (p.revents & POLLOUT &&
        mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS)
      return;
  }
}

void MqttLink::stop(const Publish& last, int timeout_ms) {
  if (state_ != State::connected) return;
  publish(last);
  flush(timeout_ms);
  state_ = State::idle;
  mosquitto_disconnect(mosq_);
  flush(timeout_ms);
}

}  // namespace cp290d
