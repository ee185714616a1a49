// Console services shared by the programs: the Control-Break question, the
// speaker beep on the PC's timer and speaker port, and delays.
#pragma once

#include <cstdint>

namespace x10 {

void control_break_handler(int signal_number);
void beep(uint16_t frequency, uint16_t hundredths);
void tone_on(uint16_t divisor);
void tone_off();
void wait_hundredths(uint16_t hundredths);
void delay_seconds(int seconds);

}  // namespace x10
