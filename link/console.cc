#include "link/console.h"

#include "link/cp290.h"
#include "link/link.h"
#include "pc/pc.h"

namespace x10 {
namespace {

constexpr uint16_t kTimerControlPort = 0x43;
constexpr uint16_t kTimerChannel2Port = 0x42;
constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint8_t kChannel2SquareWave =
    0xB6;  // channel 2, low then high, mode 3
constexpr uint8_t kSpeakerGateAndData = 0x03;
constexpr uint32_t kTimerClockHz = 1193180;
constexpr int64_t kTickMs = 55;  // one BIOS tick, rounded

}  // namespace

void control_break_handler(int /*signal_number*/) {
  // A second Control-Break while the question is open has no effect.
  pc::set_break_handler(pc::BreakAction::ignore);
  pc::printf("\nControl-Break detected.  Do you wish to quit? ");
  int key = pc::dos_read_key();
  // End of input: nobody is there to answer, so the run ends.
  if (key == 'Y' || key == 'y' || key < 0) {
    pc::printf("Yes");
    pc::printf("\n\n*** X10 PROCESSING TERMINATED ***\n\n");
    if (!link_state.test_run) close_link();
    pc::dos_exit(1);
  }
  pc::printf("No");
  pc::printf("\n\n*** X10 Processing Continues ***\n\n");
  pc::set_break_handler(pc::BreakAction::handler, control_break_handler);
}

void tone_on(uint16_t divisor) {
  settle_look();
  uint8_t speaker = pc::inb(kSpeakerPort);
  pc::outb(kTimerControlPort, kChannel2SquareWave);
  pc::outb(kTimerChannel2Port, static_cast<uint8_t>(divisor & 0xFF));
  pc::outb(kTimerChannel2Port, static_cast<uint8_t>(divisor >> 8));
  pc::outb(kSpeakerPort, static_cast<uint8_t>(speaker | kSpeakerGateAndData));
}

void tone_off() {
  uint8_t speaker = pc::inb(kSpeakerPort);
  pc::outb(kSpeakerPort, static_cast<uint8_t>(speaker & ~kSpeakerGateAndData));
}

void wait_hundredths(uint16_t hundredths) {
  settle_look();
  uint32_t ticks = (static_cast<uint32_t>(hundredths) * 182u) / 1000u;
  uint32_t elapsed = 0;
  uint32_t previous = pc::bios_tick_count().ticks;
  while (elapsed < ticks) {
    // Sleep about a tick between readings instead of spinning on the count.
    pc::idle(pc::monotonic_ms() + kTickMs);
    pc::TickCount now = pc::bios_tick_count();
    if (now.midnight) {
      elapsed += 1;
    } else {
      elapsed += now.ticks - previous;
    }
    previous = now.ticks;
  }
}

void beep(uint16_t frequency, uint16_t hundredths) {
  // Heard in its place behind what is held, or not at all.
  const int64_t takes_ms = int64_t(hundredths) * 182 / 1000 * kTickMs;
  if (pc::hold_action([=] { beep(frequency, hundredths); }, takes_ms)) return;
  // Frequency 0 would divide by zero: no tone, but the duration still passes
  // so a beep takes the time its caller expects.
  if (frequency == 0) {
    wait_hundredths(hundredths);
    return;
  }
  tone_on(static_cast<uint16_t>(kTimerClockHz / frequency));
  wait_hundredths(hundredths);
  tone_off();
}

void delay_seconds(int seconds) { delay_until(delay_end(seconds)); }

// On the monotonic clock, so setting the PC clock cannot stretch or cut it.
int64_t delay_end(int seconds) { return pc::monotonic_seconds() + seconds + 1; }

void delay_until(int64_t end) {
  settle_look();
  while (pc::monotonic_seconds() < end) pc::idle(end * 1000);
}

}  // namespace x10
