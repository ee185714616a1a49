// Console services shared by the programs: the Control-Break question, the
// speaker beep on the PC's timer and speaker port, and delays.
#pragma once

#include <cstdint>

namespace x10 {

// Asks whether to quit: Y, y or the end of input closes the link and ends
// the program with exit code 1; any other key lets the run go on.
void control_break_handler(int signal_number);
// Frequency 0 sounds nothing but still takes the time. While the console
// is held (pc::hold_console) it waits there, in its place.
void beep(uint16_t frequency, uint16_t hundredths);
void tone_on(uint16_t divisor);  // timer channel 2 divisor of the tone
void tone_off();
void wait_hundredths(uint16_t hundredths);  // rounded down to BIOS ticks
void delay_seconds(int seconds);            // seconds to seconds + 1
// The same delay in two steps: its end, taken when it starts, and the wait
// for that end (none when it has passed), so that work can fill it.
int64_t delay_end(int seconds);
void delay_until(int64_t end);

}  // namespace x10
