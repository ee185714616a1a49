// The box's line shared by many askers: each client's bytes are read into
// whole requests, the requests wait in arrival order, one at a time goes to
// the box, and its reply is routed back to whoever asked. What the box says
// unasked (report frames) goes to every client and to the report sink; the
// report that follows a direct command too, to its sender at once.
//
// A program in the middle of its exchanges takes any frame in its reply's
// wait for part of the reply, and one right behind a reply as a sign that
// two frames shared the wait. So a client gets others' reports only while
// it is between exchanges: none of its requests waiting or on the line,
// and its last reply settle_ms old; until then they are held for it.
//
// A program sends the preamble of its next request as soon as its reply
// reads as accepted, and the code only once it has looked for bytes behind
// the reply. With the line free the preamble goes to the box at once, so
// the code finds the box's line already past it, as straight to the box.
// That preamble is its port's: nothing else starts on the line until the
// port's code follows or the preamble's window has ended; a request that
// finds the window ended sends its own.
//
// No I/O and no clock of its own: the caller passes the time in.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "daemon/defaults.h"
#include "daemon/frames.h"

namespace cp290d {

struct LineOptions {
  // The box silent this long mid-reply: the line freed.
  int reply_timeout_ms = kDefaultReplyTimeoutMs;
  int report_timeout_ms = 15000;  // a direct command's report
  int request_timeout_ms = 1000;  // a client's request cut short
  // Longer than the 500 ms the suite's programs watch for bytes behind a
  // reply, with their time to send the next request.
  int settle_ms = 1000;
  size_t max_waiting_per_asker = 4;  // a client's requests
  // The daemon's own, under one name: one a unit once commands coalesce.
  size_t max_waiting_own = 32;
  size_t max_held_bytes = 256;  // reports held for a busy client
  // A request dropped or unanswered leaves its port's exchange open this
  // long, unless its program writes again or closes: the longest a program
  // waits for a byte (a direct command's 15 s echo, in whole seconds).
  int dropped_hold_ms = 17000;
  // The box's slots: a port that has read the event table keeps the other
  // ports' table reads and event downloads waiting until it closes, has
  // been quiet on the line for slot_quiet_ms, or slot_hold_ms is up (more
  // than a download of all 128 slots takes at 600 baud).
  int slot_quiet_ms = 2000;
  int slot_hold_ms = 180000;
  // A program waits this long for the sync of its reply (3 s, counted in
  // whole seconds, so 3 to 4 s). A port's request that could not be
  // answered within it is dropped, not sent: its program has given up and
  // says so, and the box must not do what it was told failed.
  int program_wait_ms = 3000;
};

// The outcome of one of the daemon's own requests.
struct Outcome {
  bool complete = false;       // the whole reply came
  std::vector<uint8_t> reply;  // status byte and data, as far as it came
  bool report_ok = false;      // a direct command's report came and adds up
  int64_t sent_ms = 0;         // when the request went to the box
  bool device_gone = false;    // it failed because the device went away
};

// What the queue hands on, to the one who runs it (cp290d's Service; a
// test's recorder).
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A frame for the box's device, whole.
  virtual void to_box(const std::vector<uint8_t>& frame) = 0;
  // Bytes for a client's program: its replies and the reports it may see.
  virtual void to_client(int client, const uint8_t* bytes, size_t count) = 0;
  // A report frame of the box's own, for the bridge.
  virtual void report(const Report& report) = 0;
  // A request of the daemon's own (submit) has finished; tag as submitted.
  virtual void own_done(int tag, const Outcome& outcome) = 0;
  virtual void log(const std::string& line) = 0;
  // A request has gone to the box.
  virtual void sent(const Request& request) = 0;
  // An exchange has ended, a client's (its index) or the daemon's own (-1):
  // its request and what came back.
  virtual void answered(int client, const Request& request,
                        const Outcome& outcome) = 0;
};

class LineQueue {
 public:
  // sink outlives the queue.
  LineQueue(LineOptions options, LineSink& sink);

  // A client pty; its index is what to_client is given.
  int add_client(std::string name);
  void client_bytes(int client, const uint8_t* bytes, size_t count,
                    int64_t now_ms);
  // A program has opened the client's port. It reads what came before its
  // first request as the reply, so reports wait settle_ms for it, as they
  // do behind a reply.
  void client_opened(int client, int64_t now_ms);
  // The client's program has closed its port: its half-written request and
  // those still waiting are dropped; the reply and report of the one on the
  // line go to no one (the next program on the port never asked for them).
  void client_gone(int client);
  // One of the daemon's own requests; its outcome goes to own_done with tag.
  // A request with a key takes the place of one still waiting under the
  // same name and key (logged as superseded; its outcome never comes).
  // False when it was not queued (line down, or too many waiting), logged.
  bool submit(const Request& request, int tag, const std::string& name,
              int64_t now_ms, const std::string& key = "");
  void box_bytes(const uint8_t* bytes, size_t count, int64_t now_ms);
  // Timeouts and the next request to the box.
  void advance(int64_t now_ms);
  // When advance has work next; -1 for none.
  int64_t next_deadline_ms() const;

  // The box's device went away: what was asked fails; requests completed
  // meanwhile are dropped. line_up when it is back.
  void line_down(int64_t now_ms);
  void line_up();
  // Nothing on the line, nothing waiting, and no port's preamble sent
  // ahead waiting for its code.
  bool idle() const {
    return phase_ == Phase::free && waiting_.empty() && !ahead_open(now_ms_);
  }

 private:
  struct Asker {
    std::string name;
    ClientRequestReader reader;
    int64_t settled_at_ms = 0;  // between exchanges from then on
    // Stray bytes are logged once a second at most.
    int64_t noise_logged_ms = -1000000;
    std::vector<uint8_t> held;  // reports kept while it is busy
    size_t dropped = 0;
    // 0xFF bytes in a row outside a request, up to the box's least.
    int preamble = 0;
    // Its exchange dropped or unanswered: its program may wait until then.
    int64_t open_until_ms = 0;
    int64_t active_ms = 0;  // its last byte, or the end of its last exchange
  };
  struct Waiting {
    int client;  // -1 for the daemon's own
    int tag;
    std::string name;
    Request request;
    std::string key;  // what it coalesces by, "" for nothing
    int64_t queued_ms = 0;
  };
  // Lines a flood would repeat: one a second, counting those left out.
  struct Limited {
    int64_t logged_ms = -1000000;
    size_t left_out = 0;
  };
  enum class Phase { free, reply, report };

  void take_request(int client, int tag, const std::string& name,
                    const Request& request);
  // A client's preamble to the box before its code, when the line is free.
  void send_preamble_ahead(int client, int64_t now_ms);
  // A preamble sent ahead is on the line for its port's code.
  bool ahead_open(int64_t now_ms) const;
  void start_next(int64_t now_ms);
  // A port's waiting requests whose programs can no longer get the reply
  // in time, dropped.
  void drop_given_up(int64_t now_ms);
  // The reply on the line is complete, or a report frame.
  void reply_done(int64_t now_ms);
  void report_done(int64_t now_ms);
  void finish(bool complete, int64_t now_ms);
  void send_to(int client, const uint8_t* bytes, size_t count);
  bool busy(int client, int64_t now_ms) const;
  // A request of its own is half written (its preamble too), waiting or on
  // the line.
  bool busy_with_request(int client) const;
  // 0xFF bytes of a preamble have come, and not request_timeout_ms ago.
  bool preamble_under_way(const Asker& asker) const;
  // An exchange of the port's own failed: silence until its program has
  // given up.
  void hold_open(int client, int64_t now_ms);
  // The port that read the event table, while it may still write.
  void check_slot_owner(int64_t now_ms);
  bool waits_for_slots(const Waiting& w) const;
  static int64_t quiet_since(const Asker& asker);
  // The exchange on the line has a client to answer.
  bool to_asker() const;
  // What the box said unasked: to each client now or once it is free;
  // except (the sender of the direct command reported) has it already.
  void share(int except, int64_t now_ms);
  void deliver_held(int64_t now_ms);
  void log(const std::string& line);
  void log_noise(Asker& asker, int64_t now_ms);
  void log_limited(Limited& limited, const std::string& line, int64_t now_ms);
  void log_left_out(Limited& limited, const char* what, int64_t now_ms);

  LineOptions options_;
  LineSink& sink_;
  std::vector<Asker> clients_;
  std::deque<Waiting> waiting_;
  BoxReader box_;
  bool up_ = true;
  std::vector<uint8_t> unasked_;  // a frame from the box for everyone, so far
  int unasked_except_ = -1;
  int64_t last_box_ms_ = 0;
  int64_t now_ms_ = 0;  // the latest time passed in

  Limited superseded_, own_dropped_, client_dropped_;

  Phase phase_ = Phase::free;
  Waiting current_;
  bool asker_gone_ = false;  // current_'s program closed its port
  bool last_own_ = false;    // whose turn it is: the ports' after the daemon's
  // A reply is held until it is known to be one, not a report that came
  // first (a clock that holds none, a status that a report's bytes follow).
  std::vector<uint8_t> reply_held_;
  Outcome outcome_;
  int64_t deadline_ms_ = 0;  // of the current phase
  // The client whose preamble went to the box last, nothing since; -1 none.
  int ahead_client_ = -1;
  int64_t ahead_ms_ = 0;
  // The port that has read the event table and may write what it chose;
  // -1 none.
  int slot_owner_ = -1;
  int64_t slot_owner_since_ms_ = 0;
};

}  // namespace cp290d
