// What Home Assistant sees of the box over MQTT, with no I/O: discovery
// (a light for each unit that dims, a switch for each that does not, a
// sensor with each unit's next switching, a button that sets the box's
// clock, sensors with the box's free event slots and its clock's drift,
// an image of the box's week; one device payload holding them all, or one
// payload each), the units'
// retained states kept from the box's report frames, and commands turned
// into direct-command requests. One table of these entities (ha_bridge.cc)
// gives discovery, the subscriptions and where each message goes.
//
// What the broker retained from an earlier run is read back before any
// discovery goes out: the units' states (until a report says otherwise),
// and the discovery payloads, so that components no longer configured (or
// of another platform now) are removed from Home Assistant, and those of
// the other form are migrated, keeping their registry entries. A retained
// list of what was removed keeps it removed after later starts.
//
// The box reports which units a command addressed and its function, never
// a level: brightness is the state the bridge assumes from the last level
// it saw sent (by itself or by a client), held per unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bridge_config.h"
#include "daemon/box_schedule.h"
#include "daemon/bridge_json.h"
#include "daemon/frames.h"
#include "daemon/mqtt_message.h"

namespace cp290d {

// Home Assistant's brightness 1..255 onto the box's levels 0 (bright) to
// 15 (dim), sixteen equal bands; and a level back to the brightness shown.
int level_of_brightness(int brightness);
int brightness_of_level(int level);

// What a message asks of the daemon.
struct BridgeAction {
  // kSettle: the read-back is done; publish is discovery, then the states.
  // kSchedule: an option selected; kScheduleKept: the select's state the
  // broker kept.
  enum Kind {
    kNone,
    kDirect,
    kSetClock,
    kRediscover,
    kSettle,
    kSchedule,
    kScheduleKept
  } kind = kNone;
  Request request;   // kDirect
  std::string unit;  // kDirect: the unit's key ("a1")
  std::string option;  // kSchedule, kScheduleKept: the payload
  // A line for the log, "" for none: why a message was refused, or what it
  // set off (a state read back, a migration).
  std::string log_line;
  std::vector<Publish> publish;  // to go out at once (removals, migration)
};

// Home Assistant's birth messages, coalesced: the first sets off a
// rediscovery at once, later ones within the period one at its end, so
// that the last is always answered and a flood costs one each period.
class RediscoveryPacer {
 public:
  explicit RediscoveryPacer(int64_t period_ms) : period_ms_(period_ms) {}
  // A birth message: true to rediscover now.
  bool ask(int64_t now_ms);
  // True once when a held rediscovery is due.
  bool due(int64_t now_ms);
  int64_t next_deadline_ms() const {
    return held_ ? last_ms_ + period_ms_ : -1;
  }
  // Birth messages answered by the rediscovery just sent.
  int answered() const { return answered_; }

 private:
  int64_t period_ms_;
  int64_t last_ms_ = 0;
  bool sent_ = false;
  int held_ = 0, answered_ = 0;
};

class HaBridge {
 public:
  explicit HaBridge(BridgeConfig config, std::string version);

  std::string bridge_availability_topic() const;
  std::string box_availability_topic() const;
  std::string birth_topic() const;  // Home Assistant's status
  std::string read_back_topic() const;
  std::string removed_topic() const;
  std::string device_discovery_topic() const;
  std::vector<std::string> subscriptions() const;

  // At each connection, after subscribing: a message to ourselves that
  // comes back once the broker has sent everything it retained. Until it
  // does (kSettle), or settle() is called, nothing is announced.
  Publish start_read_back();
  bool reading_back() const { return reading_back_; }
  // In Home Assistant's order: every migrate message, the removals (the
  // device payload with each as its platform alone, then one without),
  // the discovery, the old topics cleared; the list of removals; the states.
  std::vector<Publish> settle(std::string& log);

  std::vector<Publish> discovery() const;
  // The retained states known so far.
  std::vector<Publish> states() const;
  Publish box_availability(bool online) const;
  Publish drift(int seconds) const;
  // From the copy of the box's table: each unit's next switching (a
  // timestamp, "None" for none; its function and slot as attributes) and
  // the number of free slots.
  std::vector<Publish> schedule(const BoxSchedule& schedule,
                                const struct tm& now) const;
  // The picture of the image entity "Week": the box's week as SVG
  // (daemon/week_image.h), retained.
  Publish week(const std::string& svg) const;

  // The schedule select and its last-update sensor are shown, with these
  // options (the folder's files); true when they changed.
  bool set_schedule_options(const std::vector<std::string>& options);

  // retained: the broker kept it from before (not a command, then).
  BridgeAction on_message(const std::string& topic, const std::string& payload,
                          bool retained = false);
  // A direct command on the line, from anyone: the level it carries is the
  // one its report will be taken to mean.
  void note_direct_command(const Request& request);
  // The units a report addresses that Home Assistant knows, with their new
  // states.
  std::vector<Publish> on_report(const Report& report);

 private:
  struct UnitState {
    bool known = false;
    bool on = false;
    int level = 0;     // 0 bright .. 15 dim
    int pending = -1;  // level of a dim or up command not yet reported
    int pending_function = 0;
  };

  // What a message on an entity's topic does: unit is the index of the
  // configured unit it is for (one of the box's own entities: none).
  using Handler = BridgeAction (HaBridge::*)(size_t unit,
                                             const std::string& payload);
  // A row of the table of entities: one of the box's own, or one for each
  // unit, whose key then begins its id and its topics.
  struct Entity {
    bool per_unit = false;
    const char* id = "";    // within the device; a unit's: after "KEY_"
    const char* name = "";  // a unit's: after its name and a blank
    // Topic endings after TOPIC/ (a unit's: after TOPIC/KEY/); "" none.
    const char* command = "";
    const char* state = "";
    const char* attributes = "";
    const char* image = "";  // an image entity's picture (image_topic)
    const char* platform = "";
    const char* fields = "{}";  // the rest of its discovery payload
    // A unit that does not dim, when it is another kind of entity.
    const char* switch_platform = nullptr;
    const char* switch_fields = nullptr;
    Handler on_command = nullptr;  // a live message on its command topic
    // A unit's: what its state topics hold, for the log, and what a
    // state the broker kept does (nothing when null).
    const char* kept = "";
    Handler on_kept = nullptr;
    // Shown only when this says so (null: always), and its fields that
    // change at run time.
    bool (HaBridge::*shown)() const = nullptr;
    void (HaBridge::*more_fields)(Json& fields) const = nullptr;
  };
  static const Entity kUnit, kSetClock, kNextSwitching, kFreeSlots, kClockDrift;
  static const Entity kWeek;
  static const Entity kSchedule, kLastScheduleUpdate;
  static const Entity* const kEntities[];

  // One entity as discovery shows it: its id within the device ("a1",
  // "set_clock"), its platform and its options.
  struct Component {
    std::string id;
    std::string platform;
    Json fields;
  };

  std::string own_topic(const char* ending) const;  // TOPIC/ENDING
  std::string unit_topic(const UnitConfig& unit, const char* ending) const;
  void add_device_and_origin(Json& payload) const;
  void add_availability(Json& payload) const;
  std::vector<Component> components() const;
  // A component of this configuration, of that platform when given.
  bool is_component(const std::string& id,
                    const std::string* platform = nullptr) const;
  bool is_own_id(const std::string& id) const;
  // The entity a topic of ours is for: one of the box's own, or a unit's,
  // unit then the index of the unit (units.size() for one not configured);
  // command: the topic is its command topic. Null for none.
  const Entity* entity_of(const std::string& topic, size_t& unit,
                          bool& command) const;
  Publish state_of(size_t index) const;
  BridgeAction unit_command(size_t unit, const std::string& payload);
  BridgeAction set_clock(size_t, const std::string& payload);
  BridgeAction restore_state(size_t unit, const std::string& payload);
  // An action of kind with the payload; none while there is no select.
  BridgeAction schedule_action(BridgeAction::Kind kind,
                               const std::string& payload) const;
  BridgeAction select_schedule(size_t, const std::string& payload);
  BridgeAction keep_schedule(size_t, const std::string& payload);
  bool schedule_shown() const { return schedule_shown_; }
  void schedule_options(Json& fields) const;
  BridgeAction clear_ghost(const std::string& topic, const std::string& payload,
                           const std::string& what);
  BridgeAction on_discovery(const std::string& topic,
                            const std::string& payload);
  void read_removed(const std::string& payload);
  // The device payload with components (all but those of except) and the
  // removals, each as its platform alone.
  Publish device_payload(
      const std::map<std::string, std::string>& removals,
      const std::map<std::string, std::string>& except) const;

  BridgeConfig config_;
  std::string version_;
  std::vector<UnitState> states_;  // by config_.units index
  // Components an earlier run announced and no longer configured, by id,
  // with their platforms: removed again at each start.
  std::map<std::string, std::string> ghosts_;
  // What this connection's read-back found.
  bool reading_back_ = false;
  int read_back_token_ = 0;
  bool device_retained_ = false;  // our device payload
  bool removed_retained_ = false;
  std::map<std::string, std::string> retained_components_;
  std::vector<std::string> migrate_, clear_;  // per-entity topics
  bool schedule_shown_ = false;
  std::vector<std::string> schedule_options_;
};

}  // namespace cp290d
