#include "daemon/frame_text.h"

#include <cstdio>

#include "wire/names.h"
#include "wire/protocol.h"
#include "wire/records.h"
#include "wire/table_reply.h"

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
  std::snprintf(text, sizeof text, "%s %02u:%02u",
                index >= 0 ? day_short_name(index) : "???", hours, minutes);
  return text;
}

std::string house_units_function(uint8_t house, uint16_t units, int function) {
  return "house " + std::string(1, house_letter(house)) + " units " +
         unit_list(units) + " " + function_name(function);
}

}  // namespace

std::string request_text(const Request& r) {
  const std::vector<uint8_t>& d = r.data;
  switch (r.code) {
    case kSetBaseHouseCode:
      return "set base house code " + std::string(1, house_letter(d[0]));
    case kDirectCommand: {
      DirectCommand c = decode_direct_command(d.data());
      return "direct command " +
             house_units_function(c.house, c.units, function_code(c.function)) +
             " level " + std::to_string(function_level(c.function));
    }
    case kSetClock:
      return "set clock " + clock_text(d[kSetClockMinutes], d[kSetClockHours],
                                       d[kSetClockDay]);
    case kDownloadTimerEvent: {
      int slot =
          slot_of_address(d[kDownloadAddressLow], d[kDownloadAddressHigh]);
      EventRecord e = decode_record(&d[kDownloadRecord]);
      std::string text = "download event slot " + std::to_string(slot);
      if (e.mode == kFree) return text + " free";
      return text + " " + mode_name(e.mode) + " " + day_list(e.days) + " " +
             clock_text(e.minute, e.hour, 1).substr(4) + " " +
             house_units_function(e.house, e.units, function_code(e.function)) +
             " level " + std::to_string(function_level(e.function));
    }
    case kReadClock: return "read clock";
    case kUploadEventTable: return "upload event table";
    default: return "request " + hex(r.code);
  }
}

std::string reply_text(uint8_t code, const std::vector<uint8_t>& reply) {
  if (reply.empty()) return "no status";
  std::string text = "status " + std::to_string(reply[0]);
  if (code == kReadClock && reply.size() == kClockReplyLength) {
    text +=
        ", clock " +
        clock_text(reply[kClockMinutes], reply[kClockHours], reply[kClockDay]) +
        ", base house " + house_letter(reply[kClockBaseHouse]);
    if (clock_reply_sum(reply.data()) != reply[kClockChecksum])
      text += " (bad checksum)";
  } else if (code == kUploadEventTable) {
    // The last byte is the sum when the reply is whole.
    wire::TableReplyFollower table;
    for (size_t i = 1; i + 1 < reply.size(); ++i) table.take(reply[i]);
    text += ", " + std::to_string(table.used()) + " slots used";
  }
  return text;
}

std::string report_text(const Report& r) {
  return house_units_function(house_byte(r.house), r.units, r.function) +
         (r.checksum_ok ? "" : " (bad checksum)");
}

}  // namespace cp290d
