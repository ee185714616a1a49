/*
 * Turns a chosen option into korvand runs and tells the outcome through the host's publish and log
 * callbacks. select() takes only names that reread() found; start() then asks the folder for a
 * refusal and the host for a port, and launch() begins with the test run. finish() follows a test
 * run that exits 0 with the update, or else closes the matter and starts what waits. running_
 * stays set across both runs, which is what sends a selection made meanwhile to waiting_. Runs
 * move on only through readable() and due(), which the caller has to keep calling.
 */
#include "daemon/schedule_select.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cctype>

#include "base/bridge_config.h"
#include "daemon/box_schedule.h"
#include "daemon/bridge_json.h"

namespace cp290d {

namespace {

// The lines of KORVAND's that the sensor and the log take: a file full of
// errors says the same thing many times.
constexpr size_t kLinesKept = 40;
constexpr size_t kLineKept = 200;

// Outside text for the log: one line, printable, not too long.
std::string printable(const std::string& text) {
  // Each control byte becomes one '?', so a newline in the payload cannot begin a log line of its
  // own. Bytes from 0x80 up pass; without the cast they would be negative where char is signed,
  // and be replaced too.
  std::string out;
  for (char c : text.substr(0, 80))
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return text.size() > 80 ? out + "..." : out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// A line cut to kLineKept bytes, at the start of a character.
std::string kept_line(const std::string& line) {
  if (line.size() <= kLineKept) return line;
  // line[end] is the first byte left out. If it continues a character (10xxxxxx), end moves back
  // to that character's first byte: with a two-byte character at 199 and 200, end becomes 199 and
  // the whole character goes.
  size_t end = kLineKept;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  return line.substr(0, end) + "...";
}

// The first lines and the last, with a line saying how many were left out.
std::vector<std::string> kept_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The line that tells the number takes one of the 40 places, so first is 29. Of 50 lines, 0 to
  // 28 and 40 to 49 are kept, with "(11 lines left out)" between them; up to 40 lines all stay.
  const size_t last = 10, first = kLinesKept - last - 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines.size() > kLinesKept && i == first)
      out.push_back("(" + std::to_string(lines.size() - first - last) +
                    " lines left out)");
    if (lines.size() <= kLinesKept || i < first || i >= lines.size() - last)
      out.push_back(kept_line(lines[i]));
  }
  return out;
}

// What KORVAND's exit status means (korvand(1), EXIT STATUS).
std::string exit_meaning(int code, const UpdateReport& report) {
  switch (code) {
    case 0: return report.summary ? report.summary_line : "done";
    case 1: return "a command-line error";
    case 2: return "the event file could not be opened; nothing was sent";
    case 3:
      return "a failure on the line: the box is not proven to be the file";
    case 4: return "line errors in the event file";
    default: return "the event file's exit statement";
  }
}

// The first local hh:mm after wall_ms.
int64_t next_local(int64_t wall_ms, int hours, int minutes) {
  time_t now = time_t(wall_ms / 1000);
  // The comparison below is strict: asked at 03:30:00 for 03:30, it gives the next day's, so due()
  // does not find the refresh it just handled due again. mktime() carries a day past the month's
  // end into the next month.
  for (int days = 0; days < 3; ++days) {
    struct tm t {};
    localtime_r(&now, &t);
    t.tm_mday += days;
    t.tm_hour = hours;
    t.tm_min = minutes;
    t.tm_sec = 0;
    // Left to mktime() to find out for that day, so the refresh keeps its local hour when summer
    // time begins or ends.
    t.tm_isdst = -1;
    time_t at = mktime(&t);
    if (at > now) return int64_t(at) * 1000;
  }
  return wall_ms + 24 * 3600 * 1000;
}

}  // namespace

std::string korvand_program() {
  const char* given = getenv("CP290D_KORVAND");
  return given && *given ? given : X10_KORVAND_PATH;
}

std::string default_schedule_folder() { return X10_SCHEDULE_FOLDER; }

ScheduleSelect::ScheduleSelect(ScheduleSettings settings, ScheduleHost host)
    : settings_(std::move(settings)),
      host_(std::move(host)),
      folder_(settings_.folder) {
  // Hours of -1 mean no refresh to refresh_wall_ms(). They are set again here because a text that
  // read_clock() rejects must not leave a half-read time behind.
  if (!settings_.refresh.empty() &&
      !read_clock(settings_.refresh, refresh_hours_, refresh_minutes_))
    refresh_hours_ = -1;
}

std::string ScheduleSelect::topic(const char* ending) const {
  return settings_.topic + "/" + ending;
}

bool ScheduleSelect::reread() {
  ScheduleOptions read = folder_.read();
  // The first read counts as a change even when the folder gives no names. A new error or another
  // skipped file is logged as well, but does not make the result true, since the options are the
  // same.
  bool changed = !read_once_ || read.names != options_;
  if (changed || read.error != folder_error_ || read.skipped != skipped_) {
    if (!read.readable)
      host_.log("schedule: " + read.error + ": no options");
    else
      host_.log("schedule: options from " + settings_.folder + ": " +
                joined(read.names));
    for (const std::string& s : read.skipped)
      host_.log("schedule: " + settings_.folder + "/" + s + ": no option");
  }
  read_once_ = true;
  options_ = std::move(read.names);
  skipped_ = std::move(read.skipped);
  folder_error_ = std::move(read.error);
  return changed;
}

void ScheduleSelect::select(const std::string& payload, int64_t now_ms,
                            int64_t wall_ms) {
  if (std::find(options_.begin(), options_.end(), payload) == options_.end()) {
    // Never a path: only the names read from the folder are looked up.
    host_.log(
        "schedule: '" + printable(payload) + "' is " +
        (payload.find('/') != std::string::npos ? "a path, not " : "not ") +
        "one of the options (" + joined(options_) +
        "): nothing sent to the box");
    return;
  }
  if (!running_.empty()) {
    if (!waiting_.empty() && waiting_ != payload)
      host_.log("schedule: " + waiting_ + " no longer waits: " + payload +
                " was selected since");
    // The option that is running may wait too; it is then run once more after the present run.
    waiting_ = payload;
    host_.log("schedule: " + payload + " waits until the box is brought to " +
              running_);
    publish_attributes();
    return;
  }
  start(payload, now_ms, wall_ms);
}

void ScheduleSelect::start(const std::string& option, int64_t now_ms,
                           int64_t wall_ms) {
  // Checked here and not in select(), so that an option that waited, or one the daily refresh
  // brings back, is judged by the file as it is when its turn comes. The port is asked for only
  // when the folder has no objection.
  std::string why = folder_.refusal(option);
  std::string port = why.empty() && host_.port ? host_.port() : "";
  if (why.empty() && port.empty()) why = "cp290d has no port of its own for it";
  if (!why.empty()) {
    host_.log("schedule: " + option + " refused: " + why +
              "; nothing sent to the box");
    publish_result(option, wall_ms, "refused: " + why, -1, {});
    return;
  }
  port_ = port;
  // A test run first: a file with line errors sends nothing.
  launch(option, true, now_ms, wall_ms);
}

bool ScheduleSelect::launch(const std::string& option, bool test_run,
                            int64_t now_ms, int64_t wall_ms) {
  const std::string mode = test_run ? "-n" : "-u";
  // In the folder, and never read as an option ("-a.evt").
  const std::string file = "./" + ScheduleFolder::file_name(option);
  UpdateCommand command{settings_.program,
                        {mode, file},
                        settings_.folder,
                        port_,
                        settings_.run_limit_ms};
  std::string error;
  if (!run_.start(command, now_ms, error)) {
    host_.log("schedule: " + option + ": korvand not run: " + error);
    publish_result(option, wall_ms, "not run: " + error, -1, {});
    return false;
  }
  checking_ = test_run;
  // Empty only at the test run. The update after it finds running_ set, so the attributes are
  // published once for both, and finish() can pass running_ itself as the option.
  if (running_.empty()) {
    running_ = option;
    publish_attributes();
  }
  host_.log("schedule: " +
            std::string(checking_ ? "checking " : "bringing the box to ") +
            option + " (korvand " + mode + " " + file + " in " +
            settings_.folder + ")");
  return true;
}

void ScheduleSelect::finish(const UpdateRunResult& result, int64_t now_ms,
                            int64_t wall_ms) {
  UpdateReport report = read_update_output(result.output);
  // A stopped run counts as -1 even if the program caught SIGTERM and exited 0, so it is never
  // taken for a success.
  const int code = result.stopped ? -1 : result.exit_code;
  const bool checked = checking_;
  checking_ = false;
  if (checked && code == 0) {
    // When the update cannot be started, launch() has already logged and published why; what
    // remains is to end the running state and let the waiting option have its turn.
    if (launch(running_, false, now_ms, wall_ms)) return;
    running_.clear();
    publish_attributes();
    start_waiting(now_ms, wall_ms);
    return;
  }
  const std::string option = std::move(running_);
  running_.clear();
  std::string outcome;
  if (result.stopped)
    outcome = "stopped after " + std::to_string(settings_.run_limit_ms / 1000) +
              (checked ? " s" : " s: the box may hold part of it");
  else if (code < 0)
    outcome = "ended by signal " + std::to_string(result.signal);
  else
    outcome =
        "exit " + std::to_string(code) + ": " + exit_meaning(code, report);
  if (checked && code != 0) outcome += " (korvand -n); nothing sent to the box";
  for (const std::string& line : kept_lines(report.lines))
    host_.log("schedule: korvand: " + line);
  if (result.dropped)
    host_.log("schedule: korvand: " + std::to_string(result.dropped) +
              " bytes more of its output left out");
  if (code == 0) {
    applied_ = option;
    applied_known_ = true;
    host_.log("schedule: the box is brought to " + option + " (" + outcome +
              ")");
    publish_state();
  } else {
    host_.log("schedule: " + option + " not applied (" + outcome +
              "); the state stays " +
              (applied_.empty() ? std::string("unknown") : applied_));
  }
  publish_result(option, wall_ms, outcome, code, report);
  publish_attributes();
  // Last, so that if the waiting option is refused at once its result is published after this one
  // and not replaced by it.
  start_waiting(now_ms, wall_ms);
}

void ScheduleSelect::start_waiting(int64_t now_ms, int64_t wall_ms) {
  if (waiting_.empty()) return;
  std::string next = std::move(waiting_);
  waiting_.clear();
  start(next, now_ms, wall_ms);
}

void ScheduleSelect::publish_result(const std::string& option, int64_t wall_ms,
                                    const std::string& result, int exit_code,
                                    const UpdateReport& report) {
  Json attributes{{"file", option},
                  {"exit_code", exit_code >= 0 ? Json(exit_code) : Json()},
                  {"result", result}};
  // Without a summary the counts go out as null, not 0: nothing was read, which is not the same as
  // nothing sent.
  auto count = [&](int value) { return report.summary ? Json(value) : Json(); };
  attributes["events"] = count(report.events);
  attributes["sent"] = count(report.sent);
  attributes["sent_again"] = count(report.sent_again);
  attributes["verified"] =
      report.summary ? Json(report.not_in_place == 0) : Json();
  attributes["lines"] = kept_lines(report.lines);
  last_update_ = {
      {topic(schedule_topic::kLastUpdateAttributes), json_text(attributes)},
      {topic(schedule_topic::kLastUpdate), iso_time(wall_ms / 1000)}};
  for (const Publish& p : last_update_) host_.publish(p);
}

Publish ScheduleSelect::attributes_message() const {
  Json attributes{{"running", !running_.empty()},
                  {"file", running_.empty() ? Json() : Json(running_)},
                  {"waiting", waiting_.empty() ? Json() : Json(waiting_)}};
  return {topic(schedule_topic::kAttributes), json_text(attributes)};
}

Publish ScheduleSelect::state_message() const {
  // Home Assistant takes only an option, or None for none.
  bool option =
      std::find(options_.begin(), options_.end(), applied_) != options_.end();
  // applied_ can name a file that has since left the folder, or a payload read back that is no
  // option. It is kept as it is, and only the message says None.
  return {topic(schedule_topic::kState), option ? applied_ : "None"};
}

std::vector<Publish> ScheduleSelect::states() const {
  std::vector<Publish> out{attributes_message()};
  if (applied_known_) out.push_back(state_message());
  // Again after the broker was away when the last update ended.
  out.insert(out.end(), last_update_.begin(), last_update_.end());
  return out;
}

void ScheduleSelect::publish_attributes() {
  host_.publish(attributes_message());
}

void ScheduleSelect::publish_state() { host_.publish(state_message()); }

void ScheduleSelect::kept(const std::string& payload) {
  std::string lower = payload;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // A state already known wins over the broker's. "None" is what state_message() sends for no
  // option, so it is not taken for the name of a file.
  if (applied_known_ || payload.empty() || lower == "none") return;
  applied_ = payload;
  applied_known_ = true;
  host_.log("schedule: state read back: " + printable(payload));
}

void ScheduleSelect::readable(int64_t now_ms, int64_t wall_ms) {
  run_.readable();
  UpdateRunResult result;
  // The end of the output most often means the exit is near, so it is looked for right away. If
  // the child has not exited yet, advance() sets the time of the next look and due() goes on.
  if (run_.fd() < 0 && run_.advance(now_ms, result))
    finish(result, now_ms, wall_ms);
}

int64_t ScheduleSelect::refresh_wall_ms(int64_t wall_ms) const {
  if (refresh_hours_ < 0) return -1;
  // Worked out once and kept until due() moves it on. Computed anew at each call, it would lie
  // ahead each time and never fall due.
  if (refresh_at_ms_ < 0)
    refresh_at_ms_ = next_local(wall_ms, refresh_hours_, refresh_minutes_);
  return refresh_at_ms_;
}

int64_t ScheduleSelect::next_due_ms(int64_t now_ms, int64_t wall_ms) const {
  int64_t due = run_.next_deadline_ms();
  int64_t refresh = refresh_wall_ms(wall_ms);
  if (refresh >= 0) {
    // The refresh is in wall time and the run's bounds are in now_ms's time, so only the distance
    // is carried over: a refresh 60 s ahead gives now_ms + 60000, and one already past gives
    // now_ms.
    int64_t at = now_ms + std::max<int64_t>(0, refresh - wall_ms);
    due = due < 0 ? at : std::min(due, at);
  }
  return due;
}

void ScheduleSelect::due(int64_t now_ms, int64_t wall_ms) {
  UpdateRunResult result;
  if (run_.advance(now_ms, result)) finish(result, now_ms, wall_ms);
  int64_t refresh = refresh_wall_ms(wall_ms);
  if (refresh < 0 || wall_ms < refresh) return;
  // Moved on before the cases below, so that a refresh with nothing to do, or one that is refused,
  // is over for the day too.
  refresh_at_ms_ = next_local(wall_ms, refresh_hours_, refresh_minutes_);
  const std::string what =
      "schedule: daily refresh (" + settings_.refresh + ")";
  if (!applied_known_ || applied_.empty()) {
    host_.log(what + ": no file applied yet, nothing to do");
  } else if (std::find(options_.begin(), options_.end(), applied_) ==
             options_.end()) {
    host_.log(what + ": " + applied_ + " is no longer one of the options");
  } else if (!running_.empty()) {
    // A selection that already waits keeps its place; the refresh only fills an empty one.
    if (waiting_.empty()) waiting_ = applied_;
    host_.log(what + ": " + waiting_ + " waits until the box is brought to " +
              running_);
    publish_attributes();
  } else {
    host_.log(what + ": " + applied_ + " again");
    start(applied_, now_ms, wall_ms);
  }
}

}  // namespace cp290d
