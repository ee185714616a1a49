// cp290d's service in memory: the box's device, the client ports with
// their watch and the broker as twins whose descriptors are numbers, a
// virtual clock, and a wait that reads the twins' readiness and, when none
// is ready, moves the clock on to the deadline. A test drives the real
// Service loop with it, deterministic and fast.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "daemon/box_line.h"
#include "daemon/broker_link.h"
#include "daemon/event_loop.h"
#include "daemon/port_line.h"
#include "daemon/service.h"

namespace cp290d::memory {

class World;

// The box's device: what Service writes, frame by frame; what the test
// has the box say, read as it comes.
class Box : public BoxLine {
 public:
  Box(World& world, std::string path) : world_(world), path_(std::move(path)) {}
  DeviceOpening open() override;
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  int fd() const override;
  const std::string& path() const override { return path_; }
  std::string usb() const override { return ""; }
  DeviceOutput::Result send(const std::vector<uint8_t>& frame) override;
  DeviceOutput::Result flush() override { return DeviceOutput::kWritten; }
  bool output_waiting() const override { return false; }
  size_t output_size() const override { return 0; }
  long read(uint8_t* buffer, size_t size) override;
  short ready() const;

  // The box says these bytes (read at the next turn).
  void says(const std::vector<uint8_t>& bytes);
  // The device hangs up; the next open fails with reason until present.
  void unplug();
  void plug() { present_ = true; }
  // The next frame sent finds the device stalled.
  void stall() { stalled_ = true; }

  std::vector<std::vector<uint8_t>> frames;  // sent to the box, in order
  int opens = 0;

 private:
  World& world_;
  std::string path_;
  bool present_ = true, open_ = false, hung_up_ = false, stalled_ = false;
  std::deque<uint8_t> incoming_;
};

// A client's port: the program's side is the test's.
class Port : public PortLine {
 public:
  Port(World& world, std::string name)
      : world_(world), name_(std::move(name)) {}
  bool open(std::string&) override { return true; }
  const std::string& pty_path() const override { return name_; }
  std::string name() const override { return name_; }
  int fd() const override;
  void watched() override {}
  void opened() override { ++openers_; }
  bool closed() override { return openers_ > 0 && --openers_ == 0; }
  bool recount() override { return false; }
  size_t send(const uint8_t* bytes, size_t count) override;
  bool flush() override { return false; }
  bool output_pending() const override { return false; }
  long receive(uint8_t* buffer, size_t size) override;
  short ready() const { return written_.empty() ? 0 : POLLIN; }

  // The program on it writes these bytes.
  void writes(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> got;  // what its programs read, in order

 private:
  World& world_;
  std::string name_;
  int openers_ = 0;
  std::deque<uint8_t> written_;
};

class Watch : public PortWatch {
 public:
  explicit Watch(World& world) : world_(world) {}
  int fd() const override;
  bool add(size_t, const std::string&) override { return true; }
  std::vector<PortEvent> take(bool& overflowed) override;
  short ready() const { return events.empty() ? 0 : POLLIN; }
  std::vector<PortEvent> events;

 private:
  World& world_;
};

// The broker: what Service publishes and subscribes to; what the test has
// it do (connect, deliver, drop the connection) happens at the next turn.
// What is published on a topic subscribed to comes back, as from a broker.
class Broker : public BrokerLink {
 public:
  explicit Broker(World& world, MqttCallbacks callbacks)
      : world_(world), callbacks_(std::move(callbacks)) {}
  bool start(const MqttOptions&, const std::string&, int64_t,
             std::string&) override {
    return true;
  }
  int fd() const override;
  bool wants_write() const override { return false; }
  void readable(int64_t now_ms) override;
  void writable(int64_t) override {}
  void advance(int64_t) override {}
  int64_t next_deadline_ms() const override { return -1; }
  bool connected() const override { return connected_; }
  void publish(const Publish& message) override;
  void subscribe(const std::string& topic) override;
  void stop(const Publish&, int) override {}
  short ready() const { return to_do_.empty() ? 0 : POLLIN; }

  void connect() { to_do_.push_back({kConnect, {}}); }
  void deliver(const std::string& topic, const std::string& payload,
               bool retained = false) {
    to_do_.push_back({kMessage, {topic, payload, retained}});
  }
  void lose() { to_do_.push_back({kLose, {}}); }

  std::vector<Publish> published;
  std::vector<std::string> subscribed;

 private:
  enum Kind { kConnect, kMessage, kLose };
  struct ToDo {
    Kind kind;
    Publish message;
  };
  World& world_;
  MqttCallbacks callbacks_;
  bool connected_ = false;
  std::deque<ToDo> to_do_;
};

class World {
 public:
  int64_t now_ms = 1000000;              // the virtual monotonic clock
  int64_t wall_start_ms = 826011930000;  // Tue 1996-03-05 07:45:30 UTC
  // A wait that finds nothing ready ends here at the latest (-1: at its
  // deadline), as a test's own timer.
  int64_t stop_at_ms = -1;

  // Twins made by the Service the io is given to.
  ServiceIo io();
  Box& box() { return *box_; }
  Port& port(size_t index) { return *ports_.at(index); }
  Watch& watch() { return *watch_; }
  Broker& broker() { return *broker_; }
  const std::vector<Publish>& broker_published() const {
    return broker_->published;
  }

  void open_port(size_t index) { watch_->events.push_back({index, true}); }
  void close_port(size_t index) { watch_->events.push_back({index, false}); }

  // The longest waits the loop asked for, in order (a spin asks for 0s).
  std::vector<int> waits;

  int descriptor(const void* twin);
  // Something the test may answer has come out (a frame for the box,
  // bytes for a program, a message for the broker): the wait ends without
  // the clock moving, so that the test answers at the time it came.
  void came_out() { came_out_ = true; }

 private:
  int wait(std::vector<pollfd>& fds, int timeout_ms);
  short ready(int fd) const;

  Box* box_ = nullptr;
  std::vector<Port*> ports_;
  Watch* watch_ = nullptr;
  Broker* broker_ = nullptr;
  std::vector<const void*> descriptors_;  // fd - kFirstFd: whose
  bool came_out_ = false;
};

// Turns service until done() or the virtual clock has moved limit_ms;
// whether done() came.
template <typename Done>
bool run_until(Service& service, World& world, Done done,
               int64_t limit_ms = 60000) {
  int64_t until = world.now_ms + limit_ms;
  for (int turns = 0; turns < 100000 && world.now_ms <= until; ++turns) {
    if (done()) return true;
    service.turn();
  }
  return done();
}

}  // namespace cp290d::memory
