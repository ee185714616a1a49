#include "tests/support/line_oracle.h"

#include <sstream>

namespace x10test {

namespace {

const char* const kKindNames[] = {"events sent", "event failures",
                                  "commands done", "clocks set"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The request line the box logs when it took the request: with status 1,
// but a direct command whose echo came is done whatever its status.
std::string taken(LineOracle::Kind kind, const std::string& what) {
  if (kind == LineOracle::kCommandDone)
    return "request 1: " + what + " -> status";
  const char* code = kind == LineOracle::kClockSet ? "2" : "3";
  return std::string("request ") + code + ": " + what + " -> status 1";
}

}  // namespace

void LineOracle::claim(Kind kind, const std::string& what,
                       const std::string& who, const Span& when) {
  std::lock_guard<std::mutex> lock(mutex_);
  claims_.push_back(Claim{kind, what, who, when});
}

void LineOracle::device_away(const Span& when) {
  std::lock_guard<std::mutex> lock(mutex_);
  away_.push_back(when);
}

void LineOracle::ha_state(const std::string& house, const std::string& unit,
                          const std::string& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  ha_[house + " " + unit] = state;
}

std::vector<std::string> LineOracle::judge(const std::string& box_log,
                                           const std::string& daemon_log) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> box = lines_of(box_log);
  // A status the box was told to give instead is the one it answered.
  for (size_t i = 0; i < box.size(); ++i) {
    size_t at = box[i].find(": status="), number = box[i].find("request #");
    if (!contains(box[i], "fault on request #") || at == std::string::npos)
      continue;
    // The line after the request's own "received #N:" is what it did.
    const std::string received =
        "received " + box[i].substr(number + 8, at - number - 8) + ":";
    for (size_t j = i; j-- > 0;) {
      if (!contains(box[j], received)) continue;
      std::string& did = box[j + 1];
      size_t status = did.rfind("status ");
      if (status != std::string::npos)
        did = did.substr(0, status + 7) + box[i].substr(at + 9);
      break;
    }
  }
  std::vector<std::string> wrong;
  auto box_did = [&](const std::string& line) {
    for (const std::string& l : box)
      if (contains(l, line)) return true;
    return false;
  };
  // The last event the box took into each slot.
  std::map<std::string, std::string> last_in_slot;
  for (const std::string& l : box) {
    size_t at = l.find("request 3: slot ");
    if (at == std::string::npos || !contains(l, "-> status 1")) continue;
    size_t end = l.find(' ', at + 16);
    last_in_slot[l.substr(at + 11, end - at - 11)] = l.substr(at);
  }
  for (const Claim& c : claims_) {
    bool excused = false;
    for (const Span& away : away_) excused = excused || away.meets(c.when);
    if (c.kind == kEventFailed && excused) {
      ++excused_;
      continue;
    }
    ++judged_[c.kind];
    const std::string line = taken(c.kind, c.what);
    // A clock set with status 0 is set as well.
    const bool did = box_did(line) ||
                     (c.kind == kClockSet &&
                      box_did(line.substr(0, line.size() - 1) + "0"));
    std::string why;
    if (c.kind == kEventFailed) {
      if (did) why = "the box stored it";
    } else if (!did) {
      why = "the box never took it";
    } else if (c.kind == kEventSent) {
      std::string slot = c.what.substr(0, c.what.find(' ', 5));
      if (last_in_slot[slot] != line)
        why = "another event holds its slot: " + last_in_slot[slot];
    }
    if (why.empty()) continue;
    wrong.push_back(c.who + ": " + kKindNames[c.kind] + " '" + c.what +
                    "', but " + why);
  }
  // Home Assistant's last state of a unit is what the box last reported.
  for (const auto& [unit, state] : ha_) {
    std::string house = unit.substr(0, unit.find(' ')),
                number = unit.substr(unit.find(' ') + 1);
    std::string reported;
    const std::string part = "report sent: house " + house + " units " +
                             number + " ";
    for (const std::string& l : box) {
      size_t at = l.find(part);
      if (at == std::string::npos) continue;
      std::string function = l.substr(at + part.size());
      reported = function.rfind("on", 0) == 0 ? "ON" : "OFF";
    }
    if (reported.empty()) continue;
    ++ha_judged_;
    if (reported != state)
      wrong.push_back("Home Assistant: " + unit + " is " + state +
                      ", but the box last reported " + reported);
  }
  // Home Assistant's commands that went to the box and got no answer, and
  // bytes the box could not take for a request (a code without its
  // preamble). A program's request may get none when the box put a report
  // where a table should begin: the programs would misread that too.
  for (const std::string& l : lines_of(daemon_log))
    if (contains(l, "mqtt: no reply within"))
      wrong.push_back("cp290d: a command lost on the line: " + l);
  for (const std::string& l : box)
    if (contains(l, "stray bytes") || contains(l, "cut short"))
      wrong.push_back("the box: " + l);
  false_ = int(wrong.size());
  return wrong;
}

std::string LineOracle::counts() const {
  std::string text;
  int all = ha_judged_;
  for (int k = 0; k < kKinds; ++k) {
    all += judged_[k];
    text += std::to_string(judged_[k]) + " " + kKindNames[k] + ", ";
  }
  return std::to_string(all) + " claims judged (" + text +
         std::to_string(ha_judged_) + " Home Assistant states; " +
         std::to_string(excused_) +
         " failures while the device was away not judged), " +
         std::to_string(false_) + " false";
}

}  // namespace x10test
