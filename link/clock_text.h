// Times of day and weekdays as the CP290 clock holds them (hours, minutes,
// a day bit 1 Monday .. 64 Sunday) and as the programs read and write them.
#pragma once

namespace x10 {

// true for hours 0..23 and minutes 0..59.
bool time_valid(int hours, int minutes);

// h:mm, hh:mm, hmm or hhmm: 1 valid, 0 invalid. The colon is taken out of
// text in place. Text of 3 or 4 characters (after the colon) sets hours and
// minutes even when it is invalid; any other length leaves them alone.
int parse_time(char* text, int& hours, int& minutes);

// Adds with the minutes' carry into the hours and the hours wrapped to
// 0..23; either amount may be negative.
void add_time(int add_hours, int add_minutes, int& hours, int& minutes);

// The day bit of a three-letter or full English day name in any case; 0 for
// any other text.
int parse_day_name(const char* text);

// The full day name of a day bit, "??????" when day is not one day bit; cut
// to length characters when length is above 0 and shorter. Own buffer,
// overwritten by the next call.
const char* day_name(int day, int length);

// hh:mm with leading zeros (hours past 99 take more digits). Own buffer,
// overwritten by the next call.
const char* format_time(int hours, int minutes);

}  // namespace x10
