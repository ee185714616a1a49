// The stand-in PC: what the programs see of the hardware, BIOS, DOS and C
// library. Everything above pc/ reaches ports, interrupts, the clock, the
// keyboard and standard output through these calls only; they act on the
// current Machine (machine.h), which a program's main or a test sets up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

namespace pc {

// ---- CPU: I/O ports and the interrupt flag --------------------------------
// A pending, unmasked interrupt is taken after each port access and at sti()
// while the interrupt flag is set, and in idle().
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
void cli();
void sti();
bool interrupts_enabled();

// ---- Real-mode memory the programs read ----------------------------------
// 0000:0000 the vector table (4 bytes a vector, offset then segment),
// 0040:0000 the BIOS data area (COM1..COM4 base words, 0 where absent),
// F000:FFFE the model byte (0xFC, an AT). Other addresses read 0.
uint8_t peek_byte(uint16_t segment, uint16_t offset);
uint16_t peek_word(uint16_t segment, uint16_t offset);

// ---- Interrupt handlers ---------------------------------------------------
// A C++ function stands for the code at a far address: far_pointer_of gives
// it a stable segment:offset value (segment << 16 | offset) that can be put
// into the vector table; the CPU calls the function when the vector is taken.
using InterruptHandler = void (*)();
uint32_t far_pointer_of(InterruptHandler handler);

// ---- DOS (int 21h) --------------------------------------------------------
struct DosVersion {
  uint8_t major;
  uint8_t minor;
};
DosVersion dos_version();                                   // function 30h
uint32_t dos_get_vector(uint8_t vector);                    // function 35h
void dos_set_vector(uint8_t vector, uint32_t far_pointer);  // function 25h
// Function 2Dh: 0 when the time was accepted, 0xFF when refused. Sets the
// host clock only in a real run; a fake or virtual clock is set instead.
int dos_set_time(int hours, int minutes, int seconds, int hundredths);
// Function 0Bh: 1 when a key is waiting, 0 otherwise (also at end of input).
int dos_key_available();
// Function 08h: one key code 0..255 without echo, waiting for it; -1 when
// standard input has ended and no key can come, or once termination has been
// requested (catch_termination).
int dos_read_key();
// Called once, and then forgotten, before the next thing the user could see
// or answer: output on either stream, a key or line read. A program that
// holds back a verdict while it goes on settles it here, so that what it
// says comes in its order.
void before_console(void (*settle)());
// The console held while a verdict is out: from hold_console on, output on
// either stream and the actions given to hold_action wait in one queue, in
// their order, instead of happening, and call no before_console hook (a key
// or line read still does). end_console_hold(true) lets them happen in
// order, end_console_hold(false) drops them. Once until_ms (monotonic) has
// passed, or more than kMaxHeldBytes wait, the verdict is due: the next
// output or action calls the hook first. A Control-Break waits for the end
// of the hold, as if pressed just after it. A program that ends while the
// console is held drops what waits.
constexpr std::size_t kMaxHeldBytes = 65536;
void hold_console(int64_t until_ms);
bool console_held();
// Queues action while the console is held (true); false when it is not, and
// the caller acts at once. takes_ms: at most how long it takes once let go.
bool hold_action(std::function<void()> action, int64_t takes_ms);
// How long what waits takes once let go: the sum of the actions' takes_ms.
int64_t held_ms();
void end_console_hold(bool show);
// One line of standard input into buffer (at most size - 1 bytes kept, the
// rest of a longer line dropped, line end removed). false at end of input.
bool dos_read_line(char* buffer, std::size_t size);
// Function 4Ch: ends the program with the code. Unwinds to the program's run
// function (throws ProgramExit), so terminal state is restored on the way.
[[noreturn]] void dos_exit(int code);

struct ProgramExit {
  int code;
};

// ---- Control-Break (SIGINT) -----------------------------------------------
// The signal only sets a flag; the handler is called at the next DOS call
// (idle, key and line reads, check_break), as DOS checks inside its calls.
enum class BreakAction { system_default, ignore, handler };
using BreakHandler = void (*)(int signal_number);
void set_break_handler(BreakAction action, BreakHandler handler = nullptr);
// A DOS call point for loops that make no other call (the interpreter's line
// loop): runs the break handler if Control-Break was pressed.
void check_break();

// ---- Programs that run until stopped ----------------------------------------
// From catch_termination on, SIGTERM and SIGHUP only set a flag: a blocked
// wait returns at once (idle() among them) and the program ends its own way,
// through its normal exit path. Without it they end the program by the
// signal, with the terminal settings put back first.
void catch_termination();
// True once SIGTERM or SIGHUP came after catch_termination; stays true.
bool termination_requested();

// ---- BIOS (int 1Ah function 0) --------------------------------------------
struct TickCount {
  uint32_t ticks;  // since midnight, 18.2 a second
  bool midnight;   // midnight passed since the last reading
};
TickCount bios_tick_count();

// ---- C library time ---------------------------------------------------------
int64_t time_seconds();  // the PC clock, seconds since the epoch
std::tm local_time(int64_t seconds);
// Monotonic clock for deadlines and waits; setting the PC clock never moves it.
int64_t monotonic_ms();
inline int64_t monotonic_seconds() { return monotonic_ms() / 1000; }

// ---- Waiting ----------------------------------------------------------------
// What every wait of the link calls: moves bytes between the host lines and
// the UARTs, delivers interrupts, and blocks until a byte or key arrives,
// Control-Break is pressed, a short slice ends or monotonic_ms() reaches
// wake_ms. Returns at once when something was moved. With the virtual clock
// the time jumps ahead when nothing else can happen.
void idle(int64_t wake_ms);

// ---- The host device behind a COM port ------------------------------------
// The stand-in's power switch for a port's device: opens (and locks) the
// device behind COM n, 1 or 2; only then does the BIOS data area hold the
// port's base address. A device that cannot be opened or locked is reported
// on standard error and the port stays absent. Closing unlocks it.
void host_line_open(int com);
void host_line_close(int com);
// True while the open device behind COM n has reported a hang-up or an
// error, or from the start when it could not be opened: no byte can come or
// go, so no wait on it need last. The first time a hang-up or error is
// seen, standard error says so, naming the device.
bool host_line_gone(int com);
// Nothing came from the far side of COM n when the program needed it (a
// reply that did not come, a device gone). When the program ends, standard
// error says which device COM n was and where that name came from
// ("COM1 is /dev/ttyS0: X10COM1 is not set").
void host_line_silent(int com);

// The stand-in holding bytes on the wire while the program's receive queue
// is full. A host line hands bytes over far faster than 600 baud, so a burst
// would overrun a driver's queue that a real line fills one byte time after
// another. While room is set for COM n (the driver sets it when it hooks the
// port and clears it with null when it lets go), a received byte moves into
// the UART only while room() is above 0; the others wait in the host line
// (the tty's buffer, an in-process peer's queue), and a line that cannot
// move a byte neither wakes idle() nor stops the virtual clock. Without it
// the UART alone decides.
using ReceiveRoom = int (*)();
void set_receive_room(int com, ReceiveRoom room);

// ---- Standard output ---------------------------------------------------------
// Bytes as they are: text of event files and user input passes unchanged.
void write(std::string_view bytes);
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The system's own glyphs: code page 437 bytes, written as UTF-8 when the
// locale's character set is UTF-8 and as raw bytes otherwise.
void write_cp437(std::string_view bytes);
// Whether write_cp437 writes UTF-8 (the locale's character set is UTF-8).
bool cp437_as_utf8();
void flush();
// One line on standard error after the program's name ("brestol: ..."),
// for notes that must stay out of standard output; tests collect it.
void report(std::string_view line);

}  // namespace pc
