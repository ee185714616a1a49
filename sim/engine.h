// The stand-in CP290: bytes from the PC in, bytes to the PC out, with the
// time passed in by the caller in milliseconds, so the same engine serves a
// pty at real speed and an in-process test on a virtual clock.
//
// It finds a request after a run of 0xFF bytes (the preamble; two or more
// are enough), reads the request's data, and answers with the sync, a status
// byte and the reply. It keeps the 128 event slots, the base house code and
// the clock (weekday, hours, minutes), executes direct commands and timer
// events on a simulated power line, and sends a report frame for each.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/fault.h"
#include "wire/names.h"
#include "wire/protocol.h"
#include "wire/records.h"
#include "wire/request_reader.h"

namespace cp290sim {

// The box's codes, lengths and names are the wire's.
using namespace wire;

// Status byte for a request the box did not take (bad checksum or value).
// Neither 0 nor 1, which the programs accept for requests 0 and 2.
constexpr uint8_t kStatusRejected = 0xFE;

struct EngineOptions {
  int report_delay_ms = 300;  // from a direct command's ack to its report
  int reply_delay_ms = 0;     // processing time before every answer
  bool pace = false;          // 600 baud both ways: 10 bits a byte
  double speed = 1.0;         // clock rate against the caller's time
  uint32_t seed = 1;          // security-mode minutes
  // A partial request is dropped after this long without a byte.
  int request_timeout_ms = 1000;
  std::vector<Fault> faults;
};

// What a battery-backed box keeps.
struct Memory {
  std::array<RecordBytes, kSlotCount> slots;
  // For today and tomorrow events: the day bit they fire on, and whether the
  // clock has been on that day since they were stored (once it leaves that
  // day afterwards the event has expired).
  std::array<uint8_t, kSlotCount> fire_day{};
  std::array<bool, kSlotCount> fire_day_seen{};
  uint8_t base_house = 0x60;  // A

  Memory() {
    for (auto& s : slots) s.fill(kFree);
  }
  bool used(int slot) const { return slots[slot][kRecordMode] != kFree; }
};

struct ClockTime {
  uint8_t day_bit = 1;  // Monday
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// The clock at a second of the week, 0 being Monday 00:00:00.
ClockTime clock_from_week_seconds(int64_t seconds);

// The last command the power line carried to a unit.
struct UnitState {
  bool on = false;
  int level = 0;  // 0 bright .. 15 dim
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});

  // Each line of the log (requests decoded, power-line commands, reports,
  // faults, timers), prefixed with the box's clock.
  void set_log(std::function<void(const std::string&)> log);

  // A byte from the PC that arrived at now_ms.
  void receive(uint8_t byte, int64_t now_ms);
  // Runs the clock up to now_ms: fires timer events on each minute reached,
  // drops a partial request that has gone quiet.
  void advance(int64_t now_ms);

  // Output due by now_ms, one byte at a time; -1 when none is due.
  int take_output(int64_t now_ms);
  // When the next output byte is due; -1 when nothing is queued.
  int64_t next_output_ms() const;
  // The next time advance() has work: a minute boundary while any slot is
  // in use, or a partial request's timeout; -1 when there is none.
  int64_t next_timer_ms() const;
  bool output_pending() const { return !output_.empty(); }

  // The clock; set_clock also stands for the battery clock at start.
  void set_clock(int64_t now_ms, const ClockTime& time);
  ClockTime clock(int64_t now_ms) const;

  const Memory& memory() const { return memory_; }
  void load(const Memory& memory) { memory_ = memory; }
  // True once after the memory (slots, base house code, clock) changed.
  bool take_changed();

  const std::map<int, UnitState>& units() const {
    return units_;
  }  // house*16+unit-1
  int requests_seen() const { return request_count_; }
  // The minute of its hour at which a security event in slot fires on the
  // given day number (days counted by the box's clock).
  int security_minute(int slot, int64_t day_number) const;

 private:
  struct Out {
    int64_t due_us;
    uint8_t byte;
  };
  // How the answer to a request goes out, as its faults have it: when,
  // cut to a budget of bytes (-1 whole), noise before it, and the reports
  // forced in around it.
  struct Answer {
    int64_t at_us = 0;
    int budget = -1;
    std::vector<uint8_t> noise;
    bool report_mid = false, report_only = false;
    int64_t report_first_us = -1;  // the answer's lag behind the report
    int report_after_ms = -1;
  };
  void handle_request(int64_t at_us);
  // The faults on request number, applied to its reply and report.
  Answer answer_faults(const std::vector<const Fault*>& faults, int number,
                       std::vector<uint8_t>& reply,
                       std::vector<uint8_t>& report, int64_t at_us);
  // The answer and its report on the line, with the reports the faults
  // force in.
  void send_answer(Answer& answer, const std::vector<uint8_t>& reply,
                   const std::vector<uint8_t>& report, int64_t at_us);
  void set_base_house(std::vector<uint8_t>& reply, int64_t at_us);
  void direct_command(std::vector<uint8_t>& reply, std::vector<uint8_t>& report,
                      int64_t at_us);
  void set_clock_request(int64_t at_us, std::vector<uint8_t>& reply);
  void download_event(int64_t at_us, std::vector<uint8_t>& reply);
  void read_clock(int64_t at_us, std::vector<uint8_t>& reply);
  void upload_table(std::vector<uint8_t>& reply, int64_t at_us);
  void execute(uint8_t house_function, uint16_t units, int level,
               int64_t at_us);
  std::vector<uint8_t> report_frame(uint8_t house_function,
                                    uint16_t units) const;
  void run_minute(int64_t minute);

  void queue(const std::vector<uint8_t>& bytes, int64_t at_us, int* budget);
  void log(const std::string& line, int64_t at_us) const;
  int64_t box_ms(int64_t now_us) const;
  ClockTime clock_at_us(int64_t now_us) const;

  EngineOptions options_;
  std::function<void(const std::string&)> log_;
  Memory memory_;
  std::map<int, UnitState> units_;
  bool changed_ = false;

  uint8_t code() const { return reader_.request().code; }
  const std::vector<uint8_t>& data() const { return reader_.request().data; }

  RequestReader reader_;
  int64_t last_rx_us_ = 0;
  int64_t rx_done_us_ = 0;  // when the last byte had fully arrived (paced)
  int request_count_ = 0;
  int noise_count_ = 0;

  // Clock: box time in ms since a Monday 00:00 = base + (now - real) * speed.
  int64_t clock_box_ms_ = 0;
  int64_t clock_real_us_ = 0;
  int64_t last_minute_ = 0;  // last minute whose timers were run
  bool clock_started_ = false;

  std::deque<Out> output_;
  int64_t last_due_us_ = 0;
};

}  // namespace cp290sim
