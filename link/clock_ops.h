// The CP290 clock (hours, minutes, weekday bit): reading it, changing it at
// the prompt, setting it from the PC and the PC from it.
#pragma once

#include <functional>

namespace x10 {

// Request 4: the reply's checksum byte 0..255, whatever clock it holds; -1
// when the sync or a byte did not come, the checksum is wrong, or a frame
// behind the reply leaves it unclear which of the two is the clock. A reply
// that holds no valid clock (hours 0..23, minutes 0..59, one day bit) waits
// up to the reply timeout for such a frame; a plausible one the usual look.
// A test run returns the checksum as read (1). hours, minutes, day and
// *base_house (when given) get the reply's bytes, also on failure, -1 for a
// byte that did not come.
int read_cp290_clock(int& hours, int& minutes, int& day,
                     int* base_house = nullptr);

// Said just before read_cp290_clock by a caller that goes on at once with a
// reading that holds a clock, when no request is known to follow: the look
// behind the reply then runs on while the caller goes on, with the console
// held until the verdict (reply_look_runs_on_held). A request goes out with
// its preamble under the look and its code after the verdict. When the look
// finds the reading failed (a frame behind it, and which of the two is the
// clock cannot be told), what was held is dropped and on_failed is called,
// which does not return: it unwinds the work begun on the reading. A frame
// behind that leaves the reading as it was lets what was held happen. For
// the next read_cp290_clock only.
void clock_look_may_run_on(std::function<void()> on_failed);

// 0 when nothing was entered or the box took the new setting (status 0 or
// 1); -1 when the clock could not be read, standard input ended without a
// valid time, or the status was another value or did not come.
int change_cp290_clock();

// 0 when the box took the PC's time (status 0 or 1); -1 when the sync did
// not come or the status was another value or did not come.
int set_cp290_clock_from_dos(int sync);

// -1 when the box's clock could not be read, or with sync when its minute
// did not turn within 65 seconds. A test run returns the minutes read and
// leaves the PC's clock alone. Otherwise 0 when DOS took the time; when it
// refused it, "** DOS error setting time." and DOS's result, 1 for a
// negative one, so that the caller sees no failure.
int set_dos_clock_from_cp290(int sync);

// 0 when DOS took the time, non-zero (DOS's error value) when it refused it.
int set_dos_time(int hours, int minutes);

}  // namespace x10
