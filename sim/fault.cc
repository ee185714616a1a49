#include "sim/fault.h"

#include <cstdlib>

namespace cp290sim {

namespace {

struct KindName {
  Fault::Kind kind;
  const char* name;
  const char* value;  // what the value stands for; null when it takes none
};

// clang-format off
constexpr KindName kKinds[] = {
    {Fault::kNoReply, "no-reply", nullptr},   {Fault::kDelay, "delay", "MS"},
    {Fault::kStatus, "status", "V"},          {Fault::kBadChecksum, "checksum", nullptr},
    {Fault::kCut, "cut", "N"},                {Fault::kNoise, "noise", "N"},
    {Fault::kReportMid, "report-mid", nullptr}, {Fault::kReportOnly, "report-only", nullptr},
    {Fault::kReportFirst, "report-first", "MS"},
    {Fault::kReportAfter, "report-after", "MS"},
};
// clang-format on

// A whole non-negative decimal (or 0x hex) number up to limit.
bool read_number(std::string_view text, long limit, int& value) {
  if (text.empty() || text.size() > 12) return false;
  std::string s(text);
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != '\0' || v < 0 || v > limit) return false;
  value = int(v);
  return true;
}

}  // namespace

bool parse_fault(std::string_view text, Fault& fault, std::string& error) {
  Fault f;
  std::string_view body = text;
  size_t at = text.find('@');
  if (at != std::string_view::npos) {
    body = text.substr(0, at);
    if (!read_number(text.substr(at + 1), 1000000, f.request) ||
        f.request == 0) {
      error = "request number after '@' must be 1 or more";
      return false;
    }
  }
  std::string_view name = body, value;
  size_t eq = body.find('=');
  if (eq != std::string_view::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
  }
  for (const KindName& k : kKinds) {
    if (name != k.name) continue;
    f.kind = k.kind;
    if (!k.value) {
      if (eq != std::string_view::npos) {
        error = std::string(k.name) + " takes no value";
        return false;
      }
    } else {
      long limit = k.kind == Fault::kStatus ? 255 : 600000;
      if (!read_number(value, limit, f.value)) {
        error = std::string(k.name) + " needs a value: " + k.name +
                (k.kind == Fault::kStatus ? "=0..255" : "=N");
        return false;
      }
    }
    fault = f;
    return true;
  }
  error = "unknown fault '";
  error.append(name).append("' (");
  const char* separator = "";
  for (const std::string& form : fault_forms()) {
    error.append(separator).append(form);
    separator = ", ";
  }
  error += ")";
  return false;
}

std::vector<std::string> fault_forms() {
  std::vector<std::string> forms;
  for (const KindName& k : kKinds)
    forms.push_back(k.value ? std::string(k.name) + "=" + k.value : k.name);
  return forms;
}

std::string fault_text(const Fault& fault) {
  std::string out;
  bool takes_value = false;
  for (const KindName& k : kKinds) {
    if (k.kind == fault.kind) {
      out = k.name;
      takes_value = k.value != nullptr;
    }
  }
  if (takes_value) out.append("=").append(std::to_string(fault.value));
  if (fault.request) out.append("@").append(std::to_string(fault.request));
  return out;
}

}  // namespace cp290sim
