// The schedule select: Home Assistant picks one of the event files of a
// folder, and the box is brought to it by KORVAND's update mode, run as
// the program itself on a port of the daemon's own, so that it shares the
// line as any program does. One run at a time: a selection while one runs
// waits, and a later one takes its place. The select's state is the file
// the box was last brought to with success (retained, read back at start);
// a sensor tells how the last update went, and why one failed.
//
// The daemon feeds it the selections, the state the broker kept and the
// time, reads the run's output when fd() is readable, and wakes it at
// next_due_ms(); it asks the daemon to publish, to log, and for its port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon/mqtt_message.h"
#include "daemon/schedule_folder.h"
#include "daemon/schedule_report.h"
#include "daemon/schedule_run.h"
#include "daemon/schedule_topics.h"

namespace cp290d {

// korvand beside cp290d, in its install prefix; CP290D_KORVAND in the
// environment names another (the tests' build).
std::string korvand_program();
// The folder when the configuration names none.
std::string default_schedule_folder();

struct ScheduleSettings {
  std::string folder;
  std::string refresh;  // "hh:mm", "" for none
  std::string topic;    // the bridge's own topics begin with it
  std::string program;  // korvand
  int64_t run_limit_ms = 10 * 60 * 1000;
};

struct ScheduleHost {
  std::function<void(const Publish&)> publish;
  std::function<void(const std::string&)> log;
  // The device of the daemon's own port for KORVAND, "" when there is none.
  std::function<std::string()> port;
};

class ScheduleSelect {
 public:
  ScheduleSelect(ScheduleSettings settings, ScheduleHost host);

  // Reads the folder's options again: true when they changed (discovery
  // is then to go out again, with them).
  bool reread();
  const std::vector<std::string>& options() const { return options_; }

  // A message on the command topic: one of the options, or refused.
  void select(const std::string& payload, int64_t now_ms, int64_t wall_ms);
  // The state the broker kept from an earlier run, unless one is known.
  void kept(const std::string& payload);
  // The select's state and attributes and the last update's sensor, as
  // they stand.
  std::vector<Publish> states() const;

  // The running update's output, -1 when none runs.
  int fd() const { return run_.fd(); }
  void readable(int64_t now_ms, int64_t wall_ms);
  // When something is due (the run's bounds, the daily refresh), -1 none.
  int64_t next_due_ms(int64_t now_ms, int64_t wall_ms) const;
  void due(int64_t now_ms, int64_t wall_ms);

  const std::string& applied() const { return applied_; }
  bool running() const { return !running_.empty(); }

 private:
  std::string topic(const char* ending) const;
  void start(const std::string& option, int64_t now_ms, int64_t wall_ms);
  // Runs korvand's test run (-n) or its update (-u) on option's file:
  // false, the result published, when it could not be started.
  bool launch(const std::string& option, bool test_run, int64_t now_ms,
              int64_t wall_ms);
  void finish(const UpdateRunResult& result, int64_t now_ms, int64_t wall_ms);
  // The selection that waited, if one did.
  void start_waiting(int64_t now_ms, int64_t wall_ms);
  // The last-update sensor: its time, and what the update came to.
  void publish_result(const std::string& option, int64_t wall_ms,
                      const std::string& result, int exit_code,
                      const UpdateReport& report);
  Publish attributes_message() const;
  Publish state_message() const;
  void publish_attributes();
  void publish_state();
  int64_t refresh_wall_ms(int64_t wall_ms) const;

  ScheduleSettings settings_;
  ScheduleHost host_;
  ScheduleFolder folder_;
  std::vector<std::string> options_;
  std::vector<std::string> skipped_;
  std::string folder_error_;
  bool read_once_ = false;

  std::string applied_;         // the file the box was last brought to
  bool applied_known_ = false;  // since the start, or read back
  std::string running_, waiting_;
  std::string port_;        // the daemon's port for the run going
  bool checking_ = false;   // the run going is the test run
  std::vector<Publish> last_update_;  // the sensor's state and attributes
  UpdateRun run_;
  int refresh_hours_ = -1, refresh_minutes_ = 0;
  // The wall time of the next refresh, set when first asked.
  mutable int64_t refresh_at_ms_ = -1;
};

}  // namespace cp290d
