/*
 * Translates timer records and direct commands between raw bytes and structs, and sums clock
 * replies. Fields are copied without range checks, so odd bits survive a round trip.
 */
#include "wire/records.h"

namespace wire {

EventRecord decode_record(const uint8_t* bytes) {
  EventRecord r;
  r.mode = bytes[kRecordMode];
  r.days = bytes[kRecordDays];
  r.hour = bytes[kRecordHour];
  r.minute = bytes[kRecordMinute];
  // Here the high byte, units 1-8, comes first.
  r.units = uint16_t(bytes[kRecordUnits1To8] << 8 | bytes[kRecordUnits9To16]);
  r.house = bytes[kRecordHouse];
  r.function = bytes[kRecordFunction];
  return r;
}

RecordBytes encode_record(const EventRecord& r) {
  RecordBytes bytes{};
  bytes[kRecordMode] = r.mode;
  bytes[kRecordDays] = r.days;
  bytes[kRecordHour] = r.hour;
  bytes[kRecordMinute] = r.minute;
  bytes[kRecordUnits1To8] = uint8_t(r.units >> 8);
  bytes[kRecordUnits9To16] = uint8_t(r.units & 0xFF);
  bytes[kRecordHouse] = r.house;
  bytes[kRecordFunction] = r.function;
  return bytes;
}

DirectCommand decode_direct_command(const uint8_t* data) {
  // Opposite unit order to a timer record: data[2] is the low byte.
  return {data[0], data[1], uint16_t(data[3] << 8 | data[2])};
}

std::vector<uint8_t> direct_command_data(const DirectCommand& c) {
  std::vector<uint8_t> data = {c.function, c.house, uint8_t(c.units & 0xFF),
                               uint8_t(c.units >> 8)};
  // Summed before the append, so it covers just the four bytes already there.
  data.push_back(sum_bytes(data.data(), kDirectChecksum));
  return data;
}

uint8_t clock_reply_sum(const uint8_t* reply) {
  // Four bytes, minutes through base house; the status is left out.
  return sum_bytes(reply + kClockMinutes, kClockChecksum - kClockMinutes);
}

}  // namespace wire
