#include "link/decimal.h"

#include "link/blanks.h"

namespace x10 {

int16_t read_decimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (is_blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // Unsigned 16-bit arithmetic wraps as the 16-bit int does, without
  // overflow however long the digit string is.
  uint16_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
    ++p;
  }
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

}  // namespace x10
