// The CP290 clock (hours, minutes, weekday bit): reading it, changing it at
// the prompt, setting it from the PC and the PC from it; and the time and
// weekday helpers the suite shares.
#pragma once

namespace x10 {

// Request 4: checksum or -1. base_house, when given, gets the reply's base
// house code byte.
int read_cp290_clock(int& hours, int& minutes, int& day, int* base_house = nullptr);
int change_cp290_clock();                     // 0 or -1
int set_cp290_clock_from_dos(int sync);       // 0 or -1
int set_dos_clock_from_cp290(int sync);       // -1 on failure, else >= 0
int set_dos_time(int hours, int minutes);     // 0 accepted

int parse_time(char* text, int& hours, int& minutes);  // 1 valid, 0 invalid
void add_time(int add_hours, int add_minutes, int& hours, int& minutes);
int parse_day_name(const char* text);           // day bit or 0
const char* day_name(int day, int length);      // own buffer, overwritten
const char* format_time(int hours, int minutes);  // own buffer, overwritten

}  // namespace x10
