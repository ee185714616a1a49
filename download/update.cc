#include "download/update.h"

#include <string>
#include <vector>

#include "download/run_state.h"
#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/event_line.h"
#include "link/event_table.h"
#include "pc/pc.h"

namespace korvand {
namespace {

using x10::EventTable;
using x10::kSlotCount;
using x10::TimerEvent;

TimerEvent held[kSlotCount];

// What the run answers for, slot by slot: the file's events in slots 0 up,
// and past them every stale slot, its record with the days cleared. Decided
// from the first reading of the table.
struct Plan {
  int events = 0;
  bool responsible[kSlotCount] = {};
  bool stale[kSlotCount] = {};
  TimerEvent target[kSlotCount] = {};
};

Plan make_plan(const EventTable& box, int events) {
  Plan plan;
  plan.events = events;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slot < events) {
      plan.responsible[slot] = true;
      plan.target[slot] = held[slot];
    } else if (box.used[slot] && box.events[slot].days != 0) {
      // A slot disabled by an earlier update is in place as it stands.
      plan.responsible[slot] = plan.stale[slot] = true;
      plan.target[slot] = box.events[slot];
      plan.target[slot].days = 0;
    }
  }
  return plan;
}

std::vector<int> differing(const EventTable& box, const Plan& plan) {
  std::vector<int> slots;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!plan.responsible[slot]) continue;
    if (!box.used[slot] || !(box.events[slot] == plan.target[slot]))
      slots.push_back(slot);
  }
  return slots;
}

void heading(const char* text) {
  if (progress_marks()) pc::printf("\n%s", text);
}

std::string event_text(const TimerEvent& event) {
  return std::string("House ") + x10::house_character(event.house) + "  " +
         x10::event_line(event);
}

// With -d: the slot as the box holds it and as the file wants it.
void show_slot(int slot, const EventTable& box, const Plan& plan) {
  if (!debug_output()) return;
  pc::printf(" Slot %d%s\n", slot,
             plan.stale[slot] ? ", past the file's last event" : "");
  pc::printf("   box:  %s\n",
             box.used[slot] ? event_text(box.events[slot]).c_str() : "free");
  pc::printf("   file: %s\n", event_text(plan.target[slot]).c_str());
}

bool send_slots(const std::vector<int>& slots, const EventTable& box,
                const Plan& plan) {
  for (int slot : slots) {
    show_slot(slot, box, plan);
    x10::request_follows();  // the next slot, or the table read back
    if (x10::download_timer_event(slot, plan.target[slot]) != 1) {
      pc::printf(
          "\n** Event download failed, event number = %d - update ended, not verified.\n",
          slot);
      return false;
    }
  }
  return true;
}

bool send_base() {
  x10::request_follows();  // the slots, or the table read back
  if (x10::download_base_house_code(run_state.base_house_code)) return true;
  pc::printf(
      "\n** Failed to download base housecode %c, - no events processed.\n",
      'A' + run_state.base_house_code);
  return false;
}

// The base house code byte as the box holds it; -1 when it was not read.
int read_base() {
  int hours = 0, minutes = 0, day = 0, base = -1;
  if (x10::read_cp290_clock(hours, minutes, day, &base) < 0) return -1;
  return base;
}

int count_below(const std::vector<int>& slots, int limit) {
  int count = 0;
  for (int slot : slots) count += slot < limit;
  return count;
}

std::string slot_list(const Plan& plan) {
  std::string list;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!plan.stale[slot]) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(slot);
  }
  return list;
}

// What reading back found: the slots still not as the file has them,
// whether the base house code is not as sent, and how many slots went
// again.
struct Verified {
  std::vector<int> still;
  bool base_differs = false;
  int sent_again = 0;
};

// Reads the table back (and the base house code when it was sent), sends
// again what differs, and reads it back once more. False when the box could
// not be read back or written.
bool verify_update(bool base_sent, int base, const Plan& plan,
                   Verified& verified) {
  std::vector<int>& still = verified.still;
  for (int pass = 0; pass < 2; ++pass) {
    heading("Verifying");
    EventTable back;
    int back_base = base_sent ? -1 : base;
    // Behind the table: the base house code read back, or on the first pass
    // the slots sent again.
    x10::request_follows([&] {
      return base_sent || (pass == 0 && !differing(back, plan).empty());
    });
    if (x10::upload_event_table(back) < 0 ||
        (base_sent && (back_base = read_base()) < 0)) {
      pc::printf(
          "\n** Event table could not be read back - the update is not verified.\n");
      return false;
    }
    still = differing(back, plan);
    verified.base_differs = back_base != base;
    if (still.empty() && !verified.base_differs) break;
    if (pass == 1) {
      for (int slot : still) {
        pc::printf(
            "\n** Slot %d differs from the event file after sending it twice.\n",
            slot);
        show_slot(slot, back, plan);
      }
      if (verified.base_differs)
        pc::printf("\n** Base house code differs after sending it twice.\n");
      break;
    }
    heading("Sending again");
    if (verified.base_differs && !send_base()) return false;
    if (!send_slots(still, back, plan)) return false;
    verified.sent_again = static_cast<int>(still.size());
  }
  return true;
}

// The update's last lines: what was unchanged, sent and verified, the base
// house code set, and the stale slots disabled, each as it was.
void report_update(int events, const std::vector<int>& changed,
                   const Verified& verified, bool base_sent, const Plan& plan,
                   const EventTable& box) {
  const int sent = count_below(changed, events);
  const bool all = verified.still.empty() && !verified.base_differs;
  std::string again =
      verified.sent_again
          ? ", " + std::to_string(verified.sent_again) + " sent again"
          : "";
  std::string outcome =
      all ? "all verified"
          : std::to_string(verified.still.size() + verified.base_differs) +
                " not in place";
  pc::printf("\n%d events: %d unchanged, %d sent%s, %s.\n", events,
             events - sent, sent, again.c_str(), outcome.c_str());
  if (base_sent)
    pc::printf("Base house code set to %c.\n", 'A' + run_state.base_house_code);
  int stale = static_cast<int>(changed.size()) - sent;
  if (stale > 0) {
    pc::printf("%d stale slot%s past the file's last event disabled: %s.\n",
               stale, stale == 1 ? "" : "s", slot_list(plan).c_str());
    // Each as it was, in an event file's words: one added since the last
    // download is found, and put in the file.
    for (int slot = 0; slot < kSlotCount; ++slot)
      if (plan.stale[slot])
        pc::printf(" Slot %d: %s\n", slot,
                   event_text(box.events[slot]).c_str());
  }
}

}  // namespace

void reset_update() {
  for (TimerEvent& event : held) event = TimerEvent{};
}

void hold_timer_event(int slot, const TimerEvent& event) {
  if (slot >= 0 && slot < kSlotCount) held[slot] = event;
}

int update_box(int box_base) {
  const int events = run_state.event_count;
  // The base house code is the file's once it has a timer event, as a full
  // download sends it just before the first one.
  const bool base_held = !run_state.base_pending;
  const int base = x10::house_byte(run_state.base_house_code);

  const bool base_sent = base_held && box_base != base;

  heading("Reading event table");
  EventTable box;
  x10::request_follows([&] {
    return base_sent || !differing(box, make_plan(box, events)).empty();
  });
  if (x10::upload_event_table(box) < 0) {
    pc::printf(
        "\n** Event table could not be read - no changes made to Powerhouse.\n");
    return 3;
  }
  const Plan plan = make_plan(box, events);
  const std::vector<int> changed = differing(box, plan);

  if (base_sent || !changed.empty()) heading("Sending");
  if (base_sent && !send_base()) return 3;
  if (!send_slots(changed, box, plan)) return 3;

  Verified verified;
  if ((base_sent || !changed.empty()) &&
      !verify_update(base_sent, base, plan, verified))
    return 3;
  if (!run_state.quiet_mode)
    report_update(events, changed, verified, base_sent, plan, box);
  return verified.still.empty() && !verified.base_differs ? 0 : 3;
}

void describe_update() {
  const int events = run_state.event_count;
  std::string what = events > 0 ? "slots 0 to " + std::to_string(events - 1) +
                                      " with the file's " +
                                      std::to_string(events) + " events"
                                : "no slot with the file's events";
  if (!run_state.base_pending) {
    what += std::string(" and base house code ") +
            char('A' + run_state.base_house_code);
  }
  if (events < kSlotCount)
    what += ", and disable the events of slots " + std::to_string(events) +
            " to 127";
  pc::printf("Update: would compare %s.\n", what.c_str());
}

}  // namespace korvand
