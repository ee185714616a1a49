// KORVAND's value services: the random generator and random times, and the
// comparison of condition values.
#pragma once

#include <cstdint>

namespace korvand {

void seed_random(uint16_t seed);
int next_random();  // 0..32767
// Replaces the range (hours, minutes) by a time drawn from 0 up to it.
void draw_random_time(int& hours, int& minutes);
// Negative, 0 or positive; "?" matches any character; fuzzy_length applies.
int compare_values(const char* left, const char* right);

}  // namespace korvand
