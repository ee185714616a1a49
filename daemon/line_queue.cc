#include "daemon/line_queue.h"

#include <algorithm>

#include "daemon/frame_text.h"

namespace cp290d {

namespace {
// Lines a flood would repeat, and stray bytes: logged once a second at most.
constexpr int64_t kLogEveryMs = 1000;
// A preamble sent ahead serves its port's code while it is on the line or
// two byte times past it, as the programs' own rule has it.
const int64_t kAheadWindowMs = wire::line_ms(size_t(wire::kPreambleLength + 2));
}  // namespace

LineQueue::LineQueue(LineOptions options, LineSink& sink)
    : options_(options), sink_(sink) {}

int LineQueue::add_client(std::string name) {
  clients_.emplace_back();
  clients_.back().name = std::move(name);
  return int(clients_.size()) - 1;
}

void LineQueue::log(const std::string& line) { sink_.log(line); }

void LineQueue::send_to(int client, const uint8_t* bytes, size_t count) {
  if (count > 0) sink_.to_client(client, bytes, count);
}

void LineQueue::client_bytes(int client, const uint8_t* bytes, size_t count,
                             int64_t now_ms) {
  if (client < 0 || size_t(client) >= clients_.size()) return;
  now_ms_ = now_ms;
  Asker& asker = clients_[size_t(client)];
  if (count > 0) {
    asker.open_until_ms = 0;  // it has given up what it waited for
    asker.active_ms = now_ms;
  }
  for (size_t i = 0; i < count; ++i) {
    asker.preamble = !asker.reader.partial() && bytes[i] == 0xFF
                         ? std::min(asker.preamble + 1, wire::kMinPreamble)
                         : 0;
    if (asker.reader.feed(bytes[i], now_ms))
      take_request(client, -1, asker.name, asker.reader.request());
  }
  log_noise(asker, now_ms);
  start_next(now_ms);
  send_preamble_ahead(client, now_ms);
}

void LineQueue::send_preamble_ahead(int client, int64_t now_ms) {
  if (clients_[size_t(client)].preamble < wire::kMinPreamble ||
      ahead_client_ == client || phase_ != Phase::free || !up_ ||
      !waiting_.empty())
    return;
  ahead_client_ = client;
  ahead_ms_ = now_ms;
  sink_.to_box(std::vector<uint8_t>(wire::kPreambleLength, 0xFF));
}

void LineQueue::log_noise(Asker& asker, int64_t now_ms) {
  if (asker.reader.noise() == 0 || now_ms - asker.noise_logged_ms < kLogEveryMs)
    return;
  asker.noise_logged_ms = now_ms;
  log(asker.name + ": " + std::to_string(asker.reader.take_noise()) +
      " stray bytes ignored");
}

void LineQueue::client_opened(int client, int64_t now_ms) {
  if (client < 0 || size_t(client) >= clients_.size()) return;
  now_ms_ = now_ms;
  clients_[size_t(client)].settled_at_ms = now_ms + options_.settle_ms;
}

void LineQueue::client_gone(int client) {
  if (client < 0 || size_t(client) >= clients_.size()) return;
  Asker& asker = clients_[size_t(client)];
  if (asker.reader.partial()) log(asker.name + ": request cut short, dropped");
  asker.reader.reset();
  asker.reader.take_noise();
  asker.held.clear();
  asker.dropped = 0;
  asker.settled_at_ms = 0;
  asker.preamble = 0;
  asker.open_until_ms = 0;
  if (ahead_client_ == client) ahead_client_ = -1;
  if (slot_owner_ == client) {
    log(asker.name + ": closed; the event table is free to others");
    slot_owner_ = -1;
  }
  if (phase_ != Phase::free && current_.client == client) asker_gone_ = true;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->client != client) {
      ++it;
      continue;
    }
    log(asker.name + ": " + request_text(it->request) +
        " dropped: the program has gone");
    it = waiting_.erase(it);
  }
  start_next(now_ms_);
}

void LineQueue::log_limited(Limited& limited, const std::string& line,
                            int64_t now_ms) {
  if (now_ms - limited.logged_ms < kLogEveryMs) {
    ++limited.left_out;
    return;
  }
  limited.logged_ms = now_ms;
  log(line);
}

void LineQueue::log_left_out(Limited& limited, const char* what,
                             int64_t now_ms) {
  if (limited.left_out == 0 || now_ms - limited.logged_ms < kLogEveryMs) return;
  log(std::to_string(limited.left_out) + " more " + what);
  limited.left_out = 0;
  limited.logged_ms = now_ms;
}

bool LineQueue::submit(const Request& request, int tag, const std::string& name,
                       int64_t now_ms, const std::string& key) {
  now_ms_ = now_ms;
  auto drop = [&](const char* why) {
    log_limited(own_dropped_,
                name + ": " + request_text(request) + " dropped: " + why,
                now_ms);
    return false;
  };
  if (!up_) return drop("the box's device is not open");
  if (!key.empty()) {
    auto same =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
          return w.client < 0 && w.name == name && w.key == key;
        });
    if (same != waiting_.end()) {
      log_limited(superseded_,
                  name + ": " + request_text(same->request) +
                      " superseded by " + request_text(request),
                  now_ms);
      same->request = request;
      same->tag = tag;
      return true;
    }
  }
  size_t mine = size_t(std::count_if(
      waiting_.begin(), waiting_.end(),
      [&](const Waiting& w) { return w.client < 0 && w.name == name; }));
  if (mine >= options_.max_waiting_own)
    return drop("too many commands waiting");
  waiting_.push_back(Waiting{-1, tag, name, request, key, now_ms});
  start_next(now_ms);
  return true;
}

void LineQueue::take_request(int client, int tag, const std::string& name,
                             const Request& request) {
  if (!up_) {
    log(name + ": " + request_text(request) +
        " dropped: the box's device is not open");
    hold_open(client, now_ms_);
    return;
  }
  size_t mine = size_t(
      std::count_if(waiting_.begin(), waiting_.end(),
                    [&](const Waiting& w) { return w.client == client; }));
  if (mine >= options_.max_waiting_per_asker) {
    log_limited(client_dropped_,
                name + ": " + request_text(request) + " dropped: " +
                    std::to_string(mine) + " requests already waiting",
                now_ms_);
    hold_open(client, now_ms_);
    return;
  }
  waiting_.push_back(Waiting{client, tag, name, request, "", now_ms_});
}

bool LineQueue::ahead_open(int64_t now_ms) const {
  return ahead_client_ >= 0 && now_ms - ahead_ms_ <= kAheadWindowMs;
}

int64_t LineQueue::quiet_since(const Asker& asker) {
  // A program waiting for a reply it will not get is not quiet yet.
  return std::max(asker.active_ms, asker.open_until_ms);
}

bool LineQueue::waits_for_slots(const Waiting& w) const {
  return slot_owner_ >= 0 && w.client != slot_owner_ &&
         (w.request.code == wire::kUploadEventTable ||
          w.request.code == wire::kDownloadTimerEvent);
}

void LineQueue::check_slot_owner(int64_t now_ms) {
  if (slot_owner_ < 0) return;
  const Asker& owner = clients_[size_t(slot_owner_)];
  const char* why = nullptr;
  if (now_ms - slot_owner_since_ms_ >= options_.slot_hold_ms)
    why = "held it longest";
  else if (!busy_with_request(slot_owner_) &&
           now_ms - quiet_since(owner) >= options_.slot_quiet_ms)
    why = "quiet";
  if (!why) return;
  log(owner.name + ": " + why + "; the event table is free to others");
  slot_owner_ = -1;
}

void LineQueue::drop_given_up(int64_t now_ms) {
  // The reply's sync must reach the program before its wait ends: the
  // request's own line time, and a margin for the box to answer.
  constexpr int64_t kAnswerMarginMs = 100;
  for (auto w = waiting_.begin(); w != waiting_.end();) {
    const int64_t waited = now_ms - w->queued_ms;
    if (w->client < 0 ||
        waited + wire::request_ms(w->request.code) + kAnswerMarginMs <=
            options_.program_wait_ms) {
      ++w;
      continue;
    }
    log(w->name + ": " + request_text(w->request) + " dropped: it waited " +
        std::to_string(waited) + " ms, past its program's wait");
    if (w->client == ahead_client_) ahead_client_ = -1;
    hold_open(w->client, now_ms);
    w = waiting_.erase(w);
  }
}

void LineQueue::start_next(int64_t now_ms) {
  if (phase_ != Phase::free || !up_ || waiting_.empty()) return;
  check_slot_owner(now_ms);
  drop_given_up(now_ms);
  if (waiting_.empty()) return;
  auto next = waiting_.end();
  if (ahead_open(now_ms)) {
    // Its preamble is on the line: its port's code, or nothing.
    next = std::find_if(
        waiting_.begin(), waiting_.end(),
        [&](const Waiting& w) { return w.client == ahead_client_; });
    if (next == waiting_.end()) return;
    if (waits_for_slots(*next)) {
      // Its code came, but may not go yet: the line is free to others.
      ahead_client_ = -1;
      next = waiting_.end();
    }
  }
  if (next == waiting_.end()) {
    ahead_client_ = -1;
    // The ports and the daemon take turns, so that a burst of commands from
    // Home Assistant holds a program back by one exchange at most.
    auto may_go = [&](const Waiting& w) { return !waits_for_slots(w); };
    next =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
          return may_go(w) && (w.client < 0) != last_own_;
        });
    if (next == waiting_.end())
      next = std::find_if(waiting_.begin(), waiting_.end(), may_go);
    if (next == waiting_.end()) return;
  }
  current_ = std::move(*next);
  waiting_.erase(next);
  last_own_ = current_.client < 0;
  asker_gone_ = false;
  outcome_ = Outcome();
  outcome_.sent_ms = now_ms;
  std::vector<uint8_t> frame = current_.request.frame();
  box_.expect_reply(current_.request.code, options_.reply_timeout_ms);
  phase_ = Phase::reply;
  // The request itself takes its time on a 600 baud line.
  deadline_ms_ =
      now_ms + wire::line_ms(frame.size()) + options_.reply_timeout_ms;
  // Its preamble sent ahead is still on the line, or just past it, as the
  // program's own rule has it: two byte times at most.
  if (ahead_client_ >= 0 && current_.client == ahead_client_)
    frame.erase(frame.begin(), frame.begin() + wire::kPreambleLength);
  ahead_client_ = -1;
  log(current_.name + ": " + request_text(current_.request));
  sink_.to_box(frame);
  sink_.sent(current_.request);
}

bool LineQueue::preamble_under_way(const Asker& asker) const {
  return asker.preamble > 0 &&
         now_ms_ - asker.reader.last_byte_ms() < options_.request_timeout_ms;
}

bool LineQueue::busy_with_request(int client) const {
  // A program writes its request a byte at a time and reads what came
  // meanwhile as its reply: its exchange begins with its first 0xFF.
  const Asker& asker = clients_[size_t(client)];
  if (asker.reader.partial() || preamble_under_way(asker)) return true;
  if (phase_ != Phase::free && current_.client == client) return true;
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Waiting& w) { return w.client == client; });
}

bool LineQueue::busy(int client, int64_t now_ms) const {
  const Asker& asker = clients_[size_t(client)];
  if (now_ms < asker.settled_at_ms || now_ms < asker.open_until_ms) return true;
  return busy_with_request(client);
}

void LineQueue::hold_open(int client, int64_t now_ms) {
  if (client < 0) return;
  clients_[size_t(client)].open_until_ms = now_ms + options_.dropped_hold_ms;
}

void LineQueue::share(int except, int64_t now_ms) {
  if (unasked_.empty()) return;
  for (size_t c = 0; c < clients_.size(); ++c) {
    if (int(c) == except) continue;
    Asker& asker = clients_[c];
    if (asker.held.empty() && !busy(int(c), now_ms)) {
      send_to(int(c), unasked_.data(), unasked_.size());
    } else if (asker.held.size() + unasked_.size() <= options_.max_held_bytes) {
      asker.held.insert(asker.held.end(), unasked_.begin(), unasked_.end());
    } else {
      asker.dropped += unasked_.size();
    }
  }
  unasked_.clear();
}

void LineQueue::deliver_held(int64_t now_ms) {
  for (size_t c = 0; c < clients_.size(); ++c) {
    Asker& asker = clients_[c];
    if (asker.dropped && !busy(int(c), now_ms)) {
      log(asker.name + ": " + std::to_string(asker.dropped) +
          " bytes of reports dropped while it was busy");
      asker.dropped = 0;
    }
    if (asker.held.empty() || busy(int(c), now_ms)) continue;
    send_to(int(c), asker.held.data(), asker.held.size());
    asker.held.clear();
  }
}

void LineQueue::box_bytes(const uint8_t* bytes, size_t count, int64_t now_ms) {
  now_ms_ = now_ms;
  last_box_ms_ = now_ms;
  // Runs of bytes for the asker go out together; the rest is gathered a
  // frame at a time for everyone.
  size_t run_start = 0;
  bool run_for_asker = false;
  auto flush = [&](size_t end) {
    if (run_for_asker) {
      // Only the event table's reply, seventeen seconds long on the box's
      // line, goes on as it comes; the others once known to be the reply.
      if (current_.request.code != wire::kUploadEventTable)
        reply_held_.insert(reply_held_.end(), bytes + run_start, bytes + end);
      else if (to_asker())
        send_to(current_.client, bytes + run_start, end - run_start);
    } else {
      unasked_.insert(unasked_.end(), bytes + run_start, bytes + end);
      // The report after a direct command: its sender has it at once, and
      // a port whose asker has gone not at all.
      if (phase_ == Phase::report && current_.client >= 0) {
        if (to_asker())
          send_to(current_.client, bytes + run_start, end - run_start);
        unasked_except_ = current_.client;
      }
    }
    run_start = end;
  };
  for (size_t i = 0; i < count; ++i) {
    bool for_asker = phase_ == Phase::reply && !box_.reading_report();
    if (for_asker != run_for_asker) {
      flush(i);
      run_for_asker = for_asker;
    }
    BoxReader::Event event = box_.feed(bytes[i], now_ms);
    if (phase_ == Phase::reply)
      deadline_ms_ = std::max(deadline_ms_, now_ms + options_.reply_timeout_ms);
    if (event == BoxReader::kReplyDone && phase_ == Phase::reply) {
      // The reply's last byte reaches the asker first.
      flush(box_.byte_after() ? i : i + 1);
      run_for_asker = false;
      reply_done(now_ms);
    } else if (event == BoxReader::kReportDone) {
      flush(box_.byte_after() ? i : i + 1);
      report_done(now_ms);
      // The frame this byte begins is the reply, when one is awaited.
      if (box_.byte_after())
        run_for_asker = phase_ == Phase::reply && !box_.reading_report();
    } else if (run_for_asker && box_.reading_report()) {
      // What looked like the reply's status was a report's first byte.
      flush(i + 1);
      unasked_.insert(unasked_.end(), reply_held_.begin(), reply_held_.end());
      reply_held_.clear();
      run_for_asker = false;
    }
  }
  flush(count);
  // Bytes outside any frame (noise) go on as they are.
  if (box_.between_frames()) {
    share(unasked_except_, now_ms);
    unasked_except_ = -1;
  }
  start_next(now_ms);
}

void LineQueue::reply_done(int64_t now_ms) {
  outcome_.reply = box_.reply();
  uint8_t code = current_.request.code;
  log(current_.name + ": reply " + reply_text(code, outcome_.reply) +
      (asker_gone_ ? ", dropped: the program has gone" : ""));
  if (to_asker())
    send_to(current_.client, reply_held_.data(), reply_held_.size());
  reply_held_.clear();
  if (code == wire::kDirectCommand &&
      outcome_.reply[0] == wire::kStatusAccepted) {
    // The box reports the command once it has gone out on the power
    // line; a request sent meanwhile would have its reply mixed in.
    phase_ = Phase::report;
    deadline_ms_ = now_ms + options_.report_timeout_ms;
  } else {
    finish(true, now_ms);
  }
}

void LineQueue::report_done(int64_t now_ms) {
  // What looked like the clock's answer was this report.
  unasked_.insert(unasked_.end(), reply_held_.begin(), reply_held_.end());
  reply_held_.clear();
  log("report: " + report_text(box_.report()));
  sink_.report(box_.report());
  if (phase_ == Phase::report) {
    if (asker_gone_)
      log(current_.name + ": report dropped: the program has gone");
    outcome_.report_ok = box_.report().checksum_ok;
    finish(true, now_ms);
  }
  share(unasked_except_, now_ms);
  unasked_except_ = -1;
}

bool LineQueue::to_asker() const {
  return current_.client >= 0 && !asker_gone_;
}

void LineQueue::finish(bool complete, int64_t now_ms) {
  if (!complete) box_.expect_nothing();
  reply_held_.clear();
  const bool phase_was_report = phase_ == Phase::report;
  phase_ = Phase::free;
  outcome_.complete = complete;
  sink_.answered(current_.client, current_.request, outcome_);
  if (current_.client >= 0) {
    if (!asker_gone_) {
      Asker& asker = clients_[size_t(current_.client)];
      asker.settled_at_ms = now_ms + options_.settle_ms;
      asker.active_ms = now_ms;
      // Unanswered, or its report missing: its program waits on.
      if (!complete || (phase_was_report && !outcome_.report_ok))
        hold_open(current_.client, now_ms);
      // It has the table to choose its slots from.
      if (complete && current_.request.code == wire::kUploadEventTable &&
          slot_owner_ != current_.client) {
        slot_owner_ = current_.client;
        slot_owner_since_ms_ = now_ms;
      }
    }
  } else {
    Outcome outcome = std::move(outcome_);
    sink_.own_done(current_.tag, outcome);
  }
}

void LineQueue::advance(int64_t now_ms) {
  now_ms_ = now_ms;
  for (Asker& asker : clients_) {
    log_noise(asker, now_ms);
    if (!asker.reader.expire(now_ms, options_.request_timeout_ms)) continue;
    asker.reader.take_noise();
    log(asker.name + ": request cut short, dropped");
  }
  if (phase_ == Phase::reply && box_.expire(now_ms) == BoxReader::kReplyDone)
    reply_done(now_ms);
  if (phase_ != Phase::free && now_ms >= deadline_ms_) {
    if (phase_ == Phase::reply) {
      log(current_.name + ": no reply within " +
          std::to_string(options_.reply_timeout_ms) + " ms: line freed");
      finish(false, now_ms);
    } else {
      log(current_.name + ": no report within " +
          std::to_string(options_.report_timeout_ms) + " ms: line freed");
      finish(true, now_ms);
    }
  }
  // A frame the box left unfinished goes on as it is once the box is quiet.
  if (!unasked_.empty() &&
      now_ms - last_box_ms_ >= options_.request_timeout_ms) {
    share(unasked_except_, now_ms);
    unasked_except_ = -1;
  }
  log_left_out(superseded_, "commands superseded", now_ms);
  log_left_out(own_dropped_, "commands dropped", now_ms);
  log_left_out(client_dropped_, "requests of programs dropped", now_ms);
  deliver_held(now_ms);
  start_next(now_ms);
}

int64_t LineQueue::next_deadline_ms() const {
  int64_t next = phase_ != Phase::free ? deadline_ms_ : -1;
  auto consider = [&](int64_t due) {
    next = next < 0 ? due : std::min(next, due);
  };
  if (phase_ == Phase::reply && box_.due_ms() >= 0) consider(box_.due_ms());
  // Others wait for the window of a preamble sent ahead to end.
  if (ahead_client_ >= 0 && !waiting_.empty())
    consider(ahead_ms_ + kAheadWindowMs + 1);
  if (!unasked_.empty()) consider(last_box_ms_ + options_.request_timeout_ms);
  for (const Limited* l : {&superseded_, &own_dropped_, &client_dropped_})
    if (l->left_out) consider(l->logged_ms + kLogEveryMs);
  // A client busy with a request settles when its reply ends: no deadline.
  for (const Asker& asker : clients_)
    if (!asker.held.empty() || asker.dropped)
      for (int64_t until : {asker.settled_at_ms, asker.open_until_ms})
        if (until > now_ms_) consider(until);
  // Requests waiting for the slots' owner to be done with them.
  if (slot_owner_ >= 0 &&
      std::any_of(waiting_.begin(), waiting_.end(),
                  [&](const Waiting& w) { return waits_for_slots(w); })) {
    consider(slot_owner_since_ms_ + options_.slot_hold_ms);
    if (!busy_with_request(slot_owner_))
      consider(quiet_since(clients_[size_t(slot_owner_)]) +
               options_.slot_quiet_ms);
  }
  for (const Asker& asker : clients_) {
    if (asker.reader.noise()) consider(asker.noise_logged_ms + kLogEveryMs);
    if (preamble_under_way(asker))
      consider(asker.reader.last_byte_ms() + options_.request_timeout_ms);
    if (!asker.reader.partial()) continue;
    int64_t due = asker.reader.last_byte_ms() + options_.request_timeout_ms;
    next = next < 0 ? due : std::min(next, due);
  }
  return next;
}

void LineQueue::line_down(int64_t now_ms) {
  if (!up_) return;
  up_ = false;
  now_ms_ = now_ms;
  if (phase_ != Phase::free) {
    log(current_.name + ": " + request_text(current_.request) +
        " lost: the device went away");
    outcome_.device_gone = true;
    finish(false, now_ms);
  }
  std::deque<Waiting> dropped;
  dropped.swap(waiting_);
  Outcome gone;
  gone.device_gone = true;
  for (const Waiting& w : dropped) {
    log(w.name + ": " + request_text(w.request) +
        " dropped: the device went away");
    if (w.client < 0) sink_.own_done(w.tag, gone);
    hold_open(w.client, now_ms);
  }
  box_ = BoxReader();
  unasked_.clear();
  ahead_client_ = -1;
}

void LineQueue::line_up() {
  up_ = true;
  box_ = BoxReader();
}

}  // namespace cp290d
