#include "week/event_sources.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/civil_date.h"
#include "download/constants.h"
#include "download/interpreter.h"
#include "download/korvand.h"
#include "download/run_state.h"
#include "download/text_source.h"
#include "link/clock_text.h"
#include "link/cp290.h"
#include "link/event_table.h"
#include "link/link.h"
#include "link/timer_event.h"
#include "pc/machine.h"
#include "pc/program.h"

namespace week {
namespace {

// The file in memory, telling the line of the position reached: the
// interpreter has read a line whole when it sends its events.
class LineSource final : public korvand::TextSource {
 public:
  explicit LineSource(std::string bytes)
      : bytes_(std::move(bytes)), source_(bytes_) {}

  int next_byte() override { return source_.next_byte(); }
  long position() const override { return source_.position(); }
  void reposition(long offset) override { source_.reposition(offset); }

  // The line (1 the first) of the last byte read.
  int line() const {
    long end = std::max(0L, position() - 1);
    return 1 + static_cast<int>(
                   std::count(bytes_.begin(), bytes_.begin() + end, '\n'));
  }

 private:
  std::string bytes_;
  korvand::MemorySource source_;
};

struct Collector {
  const LineSource* file = nullptr;
  std::vector<SlotEvent>* events = nullptr;
};
Collector collector;

// The box's constants as a box whose clock is the PC's reads on the date;
// a test run's reading would make every day a Monday at 01:01.
void set_box_constants() {
  std::tm now = pc::local_time(pc::time_seconds());
  int day_bit = 1 << base::monday_based_day(now);
  const char* values[][2] = {
      {"x10day", x10::day_name(day_bit, 3)},
      {"quendal", x10::format_time(now.tm_hour, now.tm_min)}};
  for (const auto& [name, value] : values) {
    if (korvand::Macro* macro = korvand::run_state.macros.find(name)) {
      std::snprintf(macro->definition, sizeof macro->definition, "%s", value);
    }
  }
}

// The link's event as the box stores it, which the chart reads.
wire::EventRecord stored(const x10::TimerEvent& event) {
  uint8_t bytes[x10::kTimerEventLength];
  x10::encode_timer_event(event, bytes);
  return wire::decode_record(bytes);
}

void collect(int slot, const x10::TimerEvent& event) {
  collector.events->push_back({slot, stored(event), collector.file->line()});
}

}  // namespace

bool read_file(const std::string& path, std::string& bytes) {
  // A folder opens, and reads as nothing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return !in.bad();
}

int events_from_file(const std::string& path, int64_t start,
                     std::vector<SlotEvent>& events, std::string& messages) {
  std::string bytes;
  if (!read_file(path, bytes)) return 2;
  LineSource file(std::move(bytes));

  // A PC of the run's own: its clock at the date, no COM port, no keys (an
  // input statement reads an empty line), its output kept for the caller.
  pc::Machine machine(pc::make_virtual_clock(start));
  machine.capture_output();
  machine.set_input("");
  pc::MachineScope scope(machine);
  korvand::start_run();
  korvand::run_state.test_run = 1;
  korvand::run_state.quiet_mode = 1;
  collector = {&file, &events};
  x10::download_trace.timer_event = collect;
  // An exit statement ends the file early: the events so far are the week.
  pc::call_program([&file] {
    x10::open_link(0, 1, x10::kReplyTimeout);
    korvand::define_builtin_constants(
        korvand::run_state.macros);  // a test run always reads
    set_box_constants();
    return korvand::interpret_file(file);
  });
  x10::download_trace.timer_event = nullptr;
  collector = {};
  messages = machine.take_output();
  bool line_errors = korvand::run_state.run_status == 4;
  korvand::start_run();
  return line_errors ? 4 : 0;
}

int events_from_box(int port, std::vector<SlotEvent>& events) {
  x10::open_link(port, 0, x10::kReplyTimeout);
  x10::EventTable table;
  int result = x10::upload_event_table(table);
  x10::close_link();
  if (result < 0) return 3;
  for (int slot = 0; slot < x10::kSlotCount; ++slot) {
    if (table.used[slot])
      events.push_back({slot, stored(table.events[slot]), 0});
  }
  return 0;
}

}  // namespace week
