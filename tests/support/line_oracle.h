// The claims that programs sharing one box through cp290d make, and those
// that Home Assistant is given, judged against the box's own log (cp290sim's,
// every run of it in order): what a program says it did, the box did. Kept
// apart from cp290d's code: it reads only the programs' words and the box's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace x10test {

class LineOracle {
 public:
  // A span of host time (steady milliseconds).
  struct Span {
    int64_t start_ms = 0, end_ms = 0;
    bool meets(const Span& other) const {
      return start_ms <= other.end_ms && other.start_ms <= end_ms;
    }
  };

  // What a program said; what names the request as the box logs it, after
  // "request N: " ("slot 3 normal days=every day hour=12:30 house C units 5
  // on level 0", "direct house I units 5 dim level 7", "set clock 12:00 day
  // Sun").
  enum Kind { kEventSent, kEventFailed, kCommandDone, kClockSet, kKinds };
  void claim(Kind kind, const std::string& what, const std::string& who,
             const Span& when);
  // The box's device was away during this span: a failure said then is the
  // device's, not a false one.
  void device_away(const Span& when);
  // Home Assistant's last state of a unit ("a1" -> "ON"), and the house and
  // unit the box reports it by ("A", "1").
  void ha_state(const std::string& house, const std::string& unit,
                const std::string& state);

  // Every false claim, each said with who made it; counts() sums up.
  std::vector<std::string> judge(const std::string& box_log,
                                 const std::string& daemon_log);
  std::string counts() const;

 private:
  struct Claim {
    Kind kind;
    std::string what, who;
    Span when;
  };
  std::mutex mutex_;
  std::vector<Claim> claims_;
  std::vector<Span> away_;
  std::map<std::string, std::string> ha_;  // "A 1" -> "ON"
  int judged_[kKinds] = {};
  int excused_ = 0;
  int ha_judged_ = 0;
  int false_ = 0;
};

}  // namespace x10test
