// Byte frames as the CP290 and the PC put them on the line, built by hand
// for tests: kept apart from link/'s code so that a test is a second reading
// of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace x10test {

using Bytes = std::vector<uint8_t>;

inline Bytes repeat(uint8_t byte, int count) {
  return Bytes(static_cast<std::size_t>(count), byte);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline const Bytes kPreamble(16, 0xFF);  // before every request
inline const Bytes kSync(6, 0xFF);       // before every reply and report

// A reply: sync, status, data.
inline Bytes reply(uint8_t status, const Bytes& data = {}) {
  return concat({kSync, {status}, data});
}

// The report of an executed command: sync, a byte not summed, house and
// function, units 9-16, units 1-8, a byte, checksum of the middle four.
inline Bytes report(uint8_t house_function, uint8_t units_9_16,
                    uint8_t units_1_8) {
  uint8_t sum = static_cast<uint8_t>(house_function + units_9_16 + units_1_8);
  return concat(
      {kSync, {0x00, house_function, units_9_16, units_1_8, 0x00, sum}});
}

// A request: the preamble, the code, the data.
inline Bytes request_frame(uint8_t code, const Bytes& data) {
  return concat({kPreamble, {code}, data});
}

// A request 3 for slot: the slot's address bytes, the eight record bytes
// and their checksum.
inline Bytes event_frame(int slot, const Bytes& record) {
  uint8_t sum = 0;
  for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
  Bytes data = {static_cast<uint8_t>((slot * 8) & 0xF8),
                static_cast<uint8_t>((slot / 32) & 3)};
  return request_frame(3, concat({data, record, {sum}}));
}

// The reply to a clock read: status 0, minutes, hours, day bit, the base
// house byte, and their sum (plus sum_error, to spoil it).
inline Bytes clock_reply(int minutes, int hours, int day_bit,
                         uint8_t house = 0x60, int sum_error = 0) {
  Bytes data = {static_cast<uint8_t>(minutes), static_cast<uint8_t>(hours),
                static_cast<uint8_t>(day_bit), house};
  data.push_back(
      static_cast<uint8_t>(data[0] + data[1] + data[2] + data[3] + sum_error));
  return reply(0x00, data);
}

}  // namespace x10test
