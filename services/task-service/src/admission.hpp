// Who holds one of the service's places for a connection, and who gives
// way when they are all taken. Knows nothing of sockets: the event loop
// tells it what each connection is doing and acts on its answers, so the
// rules can be tried with a clock the caller moves.
//
// Up to `max_connections` connections are held and served. A newcomer past
// them waits in a small waiting room, where it has a moment to send its
// request head. A newcomer whose head has arrived asks for a place, and
// those that asked are given places in the order they asked, as places
// come free or as held connections may give way: one idle between requests
// (or connected and silent) or one whose head has not arrived in a short
// time, the one at it longest first. A newcomer that shows nothing cannot
// push anyone out, so clients that only hold connections turn each other
// away and not the ones that ask; and one that asks waits its turn rather
// than race the others for each place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace task_service {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;

  struct Limits {
    std::size_t max_connections = 1000;
    std::size_t max_waiting = 64;
    // A held connection idle this long, or this long into its request
    // head, gives way to a newcomer whose head has arrived.
    std::chrono::milliseconds idle_before_giving_way{1000};
    std::chrono::milliseconds head_before_giving_way{1000};
    // With the waiting room full, a newcomer that has waited this long
    // without its head gives way to the next one: a client's head follows
    // its connection at once, and the next one may have sent its own.
    std::chrono::milliseconds waiting_before_giving_way{100};
  };

  explicit Admission(Limits limits);

  enum class Place { held, waiting };
  struct Arrival {
    Place place = Place::held;
    // A waiting newcomer to be told to come back later, to make room.
    std::optional<Id> gives_way;
  };
  // Whether a newcomer can be taken now, held or waiting.
  bool can_take(Clock::time_point now) const;
  // Only when can_take(now).
  Arrival arrive(Id id, Clock::time_point now);

  // What a held connection is doing: idle (nothing of a request received),
  // in its request head since its first byte, or busy (head complete; its
  // request is read, answered or written).
  void idle(Id id, Clock::time_point now);
  void in_head(Id id, Clock::time_point now);
  void busy(Id id);
  // A waiting newcomer told to come back later: it no longer gives way,
  // and leaves once its answer is written.
  void turn_away(Id id);
  // It is closed, held or waiting.
  void leave(Id id);

  // A waiting newcomer's head has arrived: it asks for a place.
  void ask(Id id);
  bool anyone_asking() const { return !asking_.empty(); }
  struct Grant {
    Id newcomer = 0;
    // The held connection that gives its place to the newcomer.
    std::optional<Id> gives_way;
  };
  // A place for the newcomer that asked first, when one is free or a held
  // connection may give way; `may_go` is asked of each candidate in turn
  // (an idle one whose next request already waits unread is not idle).
  // The newcomer is then held and busy, and the one that gives way has
  // left.
  std::optional<Grant> grant(Clock::time_point now, const std::function<bool(Id)>& may_go);

  bool is_waiting(Id id) const;
  std::size_t held() const { return held_entries_.size(); }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  enum class State { idle, head, busy };
  struct Entry {
    State state = State::busy;
    Clock::time_point since;
  };
  void untrack(Id id, Entry& entry);
  void track(Id id, Entry& entry, State state, Clock::time_point now);
  std::optional<Id> waiting_that_gives_way(Clock::time_point now) const;

  Limits limits_;
  std::unordered_map<Id, Entry> held_entries_;
  // Held connections that may give way, each by the time it became so.
  std::set<std::pair<Clock::time_point, Id>> idle_;
  std::set<std::pair<Clock::time_point, Id>> in_head_;
  std::optional<Id> held_that_gives_way(Clock::time_point now,
                                        const std::function<bool(Id)>& may_go) const;
  struct Waiting {
    Clock::time_point arrived;
    bool asked = false;
    bool turned_away = false;
  };
  std::unordered_map<Id, Waiting> waiting_;
  // In the order they asked; those gone since are skipped.
  std::deque<Id> asking_;
};

}  // namespace task_service
