// The device link: chooses and opens the COM port, sends and receives single
// bytes with reply deadlines, finds the sync that starts every reply. In a
// test run no port is touched and every byte operation succeeds.
#pragma once

#include <cstdint>
#include <functional>

namespace x10 {

// Reply timeouts, in seconds. As the clock is read in whole seconds, t lets
// receive_byte wait more than t + 1 and at most t + 2 seconds for a byte.
// Every program but VIRSAK opens the link with kReplyTimeout; a caller that
// goes on after a direct command's echo sets it back.
constexpr int kReplyTimeout = 3;
// The box echoes a direct command with a report once it has executed it,
// well after its acknowledgement: await_direct_reply waits this long.
constexpr int kEchoTimeout = 15;
// VIRSAK's: it never calls receive_byte, taking the box's reports from the
// driver's queue as they come.
constexpr int kMonitorTimeout = 0;

struct LinkState {
  int16_t test_run = 0;
  int16_t reply_timeout = kReplyTimeout;  // seconds
  // The command set's hold on the next request (request_follows): what
  // follows the request being answered and the one about to go out, and
  // whether the next preamble went out ahead, when.
  std::function<bool()> follows, next_follows;
  bool preamble_ahead = false;
  int64_t ahead_ms = 0;
  // A look for a report behind an accepted status that goes on while the
  // program does (look_may_run_on): the status, the end of the look and
  // who is told when the status does not stand.
  std::function<void(int)> run_on_next, run_on;
  struct RunningLook {
    bool active = false;
    bool reply_end = false;  // reply_has_ended's look, else a status's
    int status = 0;
    int64_t until_ms = 0;
    std::function<void(int)> on_changed;
    bool holds_console = false;  // pc::hold_console until the verdict
  } look;
  // clock_look_may_run_on's, for the next clock reading.
  std::function<void()> clock_on_failed;
};
extern LinkState link_state;

constexpr int kPreambleLength = 16;
constexpr int kSyncLength = 6;
// wait_for_sync gives up after this many bytes without a sync: far above any
// real reply (the event table is under 1100 bytes), so noise cannot hold it.
constexpr int kSyncSearchLimit = 4096;

// port 0: X10COM, else COM1. An X10COM other than 1 or 2 prints the ports
// allowed and ends the program with exit code 1.
void open_link(int port, int test_run, int reply_timeout);
void close_link();
// True when the open port's device has gone away (hang-up or error, said on
// standard error): receive_byte then fails at once, so every remaining
// exchange fails without waiting out its timeout. Never in a test run.
bool link_gone();
// Queues the low eight bits; 1 always (a full queue loses the byte and
// counts it).
int send_byte(int value);
// 0..255; -1 when none came before the deadline, or at once when the link
// is gone; 1 in a test run.
int receive_byte();
// 1 when six 0xFF in a row were read; 0 when receive_byte gave -1 first or
// kSyncSearchLimit bytes brought no sync; 1 in a test run.
int wait_for_sync();
void set_reply_timeout(int seconds);
// Whole seconds of the monotonic clock plus n plus 1.
int64_t deadline_after(int seconds);

// Link state and serial driver back to program start (a new run, or a
// test).
void reset_link();

}  // namespace x10
