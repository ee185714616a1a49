#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/harness.h"

namespace x10test {

namespace {

bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

Broker::Broker(const std::string& extra) : port_(free_loopback_port()) {
  passwd* me = getpwuid(geteuid());
  // As root mosquitto would change to its own user; it stays who we are.
  dir_.write("mosquitto.conf",
             "listener " + std::to_string(port_) +
                 " 127.0.0.1\nallow_anonymous true\npersistence false\n" +
                 (me ? "user " + std::string(me->pw_name) + "\n" : "") + extra);
}

bool Broker::start() {
  stop();
  process_ = std::make_unique<ChildProcess>(
      "mosquitto", std::vector<std::string>{"-c", dir_.file("mosquitto.conf")},
      dir_.file("mosquitto.out"), dir_.file("mosquitto.err"));
  for (int i = 0; i < 250; ++i) {
    if (listening(port_)) return true;
    if (!process_->running()) break;
    usleep(20000);
  }
  return false;
}

void Broker::stop() {
  if (process_) process_->stop(SIGTERM);
  process_.reset();
}

Subscriber::Subscriber(const Broker& broker, bool raw) {
  std::vector<std::string> args{
      "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "#"};
  for (const char* arg : {"-F", "%r %t %x"})
    if (raw) args.push_back(arg);
  if (!raw) args.push_back("-v");
  process_ = std::make_unique<ChildProcess>(
      "mosquitto_sub", args, dir_.file("sub.out"), dir_.file("sub.err"));
}

bool Subscriber::wait_for(const std::string& line, int timeout_ms,
                          int times) const {
  return wait_for_text(dir_.file("sub.out"), line, timeout_ms, times);
}

std::string Subscriber::text() const { return read_file(dir_.file("sub.out")); }

int Subscriber::count(const std::string& line) const {
  return count_text(text(), line);
}

std::vector<std::string> Subscriber::payloads(const std::string& topic) const {
  std::vector<std::string> out;
  std::istringstream in(text());
  // "RETAINED TOPIC HEX", a line still being written left out.
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;
    size_t at = line.find(' ');
    if (at == std::string::npos ||
        line.compare(at + 1, topic.size() + 1, topic + " ") != 0)
      continue;
    out.push_back(unhex(line.substr(at + 1 + topic.size() + 1)));
  }
  return out;
}

std::string Subscriber::payload_with(const std::string& topic,
                                     const std::string& part,
                                     int timeout_ms) const {
  for (int waited = 0;; waited += 100) {
    std::vector<std::string> all = payloads(topic);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->find(part) != std::string::npos) return *it;
    if (waited >= timeout_ms) return "";
    usleep(100000);
  }
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool mqtt_publish(const Broker& broker, const std::string& topic,
                  const std::string& payload, bool retain) {
  TempDir dir;
  std::vector<std::string> args = {
      "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
      "-q", "1",         "-t", topic,
      "-m", payload};
  if (retain) args.push_back("-r");
  ChildProcess pub("mosquitto_pub", args, dir.file("out"), dir.file("err"));
  pub.running(5000);
  return pub.stop(SIGKILL) == 0;
}

bool mqtt_publish_all(const Broker& broker, const std::string& topic,
                      const std::vector<std::string>& payloads) {
  TempDir dir;
  std::string lines;
  for (const std::string& p : payloads) lines += p + "\n";
  std::string input = dir.write("lines", lines);
  // mosquitto_pub -l sends a message for each line of its input.
  ChildProcess pub("sh",
                   {"-c", "exec mosquitto_pub -h 127.0.0.1 -p " +
                              std::to_string(broker.port()) + " -q 1 -t '" +
                              topic + "' -l < '" + input + "'"},
                   dir.file("out"), dir.file("err"));
  pub.running(10000);
  return pub.stop(SIGKILL) == 0;
}

}  // namespace x10test
