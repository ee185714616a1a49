#include "daemon/frame_text.h"

#include <cstdio>

#include "wire/names.h"
#include "wire/protocol.h"

namespace cp290d {

namespace {

using namespace wire;

std::string hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string clock_text(uint8_t minutes, uint8_t hours, uint8_t day) {
  char text[32];
  int index = day_index(day);
  std::snprintf(text, sizeof text, "%s %02u:%02u", index >= 0 ? day_short_name(index) : "???",
                hours, minutes);
  return text;
}

std::string house_units_function(uint8_t house, uint16_t units, int function) {
  return "house " + std::string(1, house_letter(house)) + " units " + unit_list(units) + " " +
         function_name(function);
}

}  // namespace

std::string request_text(const Request& r) {
  const std::vector<uint8_t>& d = r.data;
  switch (r.code) {
    case kSetBaseHouseCode:
      return "set base house code " + std::string(1, house_letter(d[0]));
    case kDirectCommand:
      return "direct command " +
             house_units_function(d[1], uint16_t(d[3] << 8 | d[2]), d[0] & 0x0F) + " level " +
             std::to_string(d[0] >> 4);
    case kSetClock:
      return "set clock " + clock_text(d[0], d[1], d[2]);
    case kDownloadTimerEvent: {
      int slot = slot_of_address(d[0], d[1]);
      std::string text = "download event slot " + std::to_string(slot);
      if (d[2] == kFree) return text + " free";
      return text + " " + mode_name(d[2]) + " " + day_list(d[3]) + " " +
             clock_text(d[5], d[4], 1).substr(4) + " " +
             house_units_function(d[8], uint16_t(d[6] << 8 | d[7]), d[9] & 0x0F) +
             " level " + std::to_string(d[9] >> 4);
    }
    case kReadClock:
      return "read clock";
    case kUploadEventTable:
      return "upload event table";
    default:
      return "request " + hex(r.code);
  }
}

std::string reply_text(uint8_t code, const std::vector<uint8_t>& reply) {
  if (reply.empty()) return "no status";
  std::string text = "status " + std::to_string(reply[0]);
  if (code == kReadClock && reply.size() == kClockReplyLength) {
    text += ", clock " + clock_text(reply[1], reply[2], reply[3]) + ", base house " +
            house_letter(reply[4]);
    if (sum_bytes(reply.data() + 1, 4) != reply[5]) text += " (bad checksum)";
  } else if (code == kUploadEventTable) {
    int used = 0;
    for (size_t i = 1; i + 1 < reply.size();) {
      if (reply[i] == kFree) {
        ++i;
      } else {
        ++used;
        i += kRecordSize;
      }
    }
    text += ", " + std::to_string(used) + " slots used";
  }
  return text;
}

std::string report_text(const Report& r) {
  return house_units_function(house_byte(r.house), r.units, r.function) +
         (r.checksum_ok ? "" : " (bad checksum)");
}

}  // namespace cp290d
