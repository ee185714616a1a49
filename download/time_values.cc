#include "download/time_values.h"

#include <cstring>

#include "download/run_state.h"

namespace korvand {

namespace {

uint32_t random_state = 0;

// compare_values works on copies of this size; longer operands are cut to
// their first 127 characters.
constexpr std::size_t kCompareSize = 128;

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

void copy_operand(char (&copy)[kCompareSize], const char* text) {
  std::size_t length = text ? strnlen(text, kCompareSize - 1) : 0;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
}

}  // namespace

void seed_random(uint16_t seed) { random_state = seed; }

int next_random() {
  random_state = random_state * 214013u + 2531011u;
  return static_cast<int>((random_state >> 16) & 0x7FFF);
}

void draw_random_time(int& hours, int& minutes) {
  int range = hours * 60 + minutes;
  int drawn = next_random();
  // A range of 00:00 (or less) still draws, so the sequence of later draws
  // does not depend on it, and yields 00:00 instead of dividing by zero.
  int r = 0;
  if (range > 0) {
    int divisor = 32767 / range;
    r = divisor > 0 ? drawn / divisor : drawn;
  }
  hours = r / 60;
  minutes = r % 60;
}

int compare_values(const char* left, const char* right) {
  char a[kCompareSize];
  char b[kCompareSize];
  copy_operand(a, left);
  copy_operand(b, right);
  std::size_t la = std::strlen(a);
  std::size_t lb = std::strlen(b);
  std::size_t shorter = la < lb ? la : lb;
  for (std::size_t i = 0; i < shorter; ++i) {
    if (a[i] == '?' || b[i] == '?') a[i] = b[i] = '?';
  }
  std::size_t n = shorter;
  if (run_state.fuzzy_length > 0) {
    while (la < lb) a[la++] = ' ';
    while (lb < la) b[lb++] = ' ';
    a[la] = b[lb] = '\0';
    n = la;
    if (static_cast<std::size_t>(run_state.fuzzy_length) < n) {
      n = static_cast<std::size_t>(run_state.fuzzy_length);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca < cb) return -1;
    if (ca > cb) return 1;
  }
  return 0;
}

}  // namespace korvand
