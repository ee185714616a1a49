// Faults the stand-in box can be told to make, for the reliability tests:
// each hits one request (counted from 1 over every request the box has
// recognised since it started) or every request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cp290sim {

struct Fault {
  enum Kind {
    kNoReply,      // the request is lost: not executed, nothing sent
    kDelay,        // the answer goes out value milliseconds late
    kStatus,       // the status byte is value
    kBadChecksum,  // the answer's checksum byte is off by one
    kCut,          // only the first value bytes of the answer go out
    kNoise,        // value noise bytes (never 0xFF) come before the sync
    kReportMid,    // a report frame comes before the answer
    kReportOnly,   // a report frame comes in place of the answer
    kReportFirst,  // a report frame comes where the answer should, the
                   // answer value milliseconds later
    kReportAfter,  // a report frame comes value milliseconds after the answer
  };
  Kind kind = kNoReply;
  int value = 0;
  int request = 0;  // 1-based request number; 0 every request

  bool hits(int request_number) const {
    return request == 0 || request == request_number;
  }
};

// The forms of a fault: "no-reply", "delay=MS", "status=V", ...
std::vector<std::string> fault_forms();
// Reads one of the forms, a number in place of its value, optionally followed
// by "@N" for the Nth request only. false with error set when the text is
// not one of these.
bool parse_fault(std::string_view text, Fault& fault, std::string& error);
// The same form back, for the log.
std::string fault_text(const Fault& fault);

}  // namespace cp290sim
