/*
 * Decides which connections hold a serving place, which wait, and which give way, from the state
 * changes and clock readings the event loop reports. Held connections are in held_entries_; those
 * idle or in their head are also in idle_ or in_head_, keyed by when they entered that state, so
 * the longest-standing one sits at the front. Waiting newcomers are in waiting_, and those that
 * asked are queued in asking_, which grant serves strictly front first.
 */
#include "admission.hpp"

#include <algorithm>

namespace task_service {

Admission::Admission(Limits limits) : limits_(limits) {
  // Both limits are raised to at least one, so a zero in Limits cannot leave every newcomer
  // refused.
  limits_.max_connections = std::max<std::size_t>(1, limits_.max_connections);
  limits_.max_waiting = std::max<std::size_t>(1, limits_.max_waiting);
}

bool Admission::can_take(Clock::time_point now) const {
  return held() < limits_.max_connections || waiting_.size() < limits_.max_waiting ||
         waiting_that_gives_way(now).has_value();
}

Admission::Arrival Admission::arrive(Id id, Clock::time_point now) {
  Arrival arrival;
  // A free place is taken at once; operator[] makes a busy entry, so track finds nothing to
  // untrack before filing it as idle.
  if (held() < limits_.max_connections) {
    // Connected and silent is idle: it may give way like one kept alive.
    track(id, held_entries_[id], State::idle, now);
    return arrival;
  }
  arrival.place = Place::waiting;
  // Only a full room makes a waiting one give way, and it is dropped here; the caller tells it to
  // come back later.
  if (waiting_.size() >= limits_.max_waiting) {
    arrival.gives_way = waiting_that_gives_way(now);
    if (arrival.gives_way) waiting_.erase(*arrival.gives_way);
  }
  waiting_[id] = Waiting{now, false};
  return arrival;
}

std::optional<Admission::Id> Admission::waiting_that_gives_way(Clock::time_point now) const {
  std::optional<Id> oldest;
  // `arrived` starts at the cutoff, so only entries at least waiting_before_giving_way old pass,
  // then tracks the oldest seen; equal times go to the smaller id, so the pick does not depend on
  // map order.
  Clock::time_point arrived = now - limits_.waiting_before_giving_way;
  for (const auto& [id, w] : waiting_) {
    // One that asked has said what it wants: it waits its turn.
    if (w.asked || w.turned_away || w.arrived > arrived) continue;
    if (!oldest || w.arrived < arrived || (w.arrived == arrived && id < *oldest)) {
      oldest = id;
      arrived = w.arrived;
    }
  }
  return oldest;
}

void Admission::untrack(Id id, Entry& entry) {
  if (entry.state == State::idle) idle_.erase({entry.since, id});
  if (entry.state == State::head) in_head_.erase({entry.since, id});
}

void Admission::track(Id id, Entry& entry, State state, Clock::time_point now) {
  untrack(id, entry);
  entry.state = state;
  entry.since = now;
  if (state == State::idle) idle_.insert({now, id});
  if (state == State::head) in_head_.insert({now, id});
}

void Admission::idle(Id id, Clock::time_point now) {
  if (auto it = held_entries_.find(id); it != held_entries_.end()) {
    track(id, it->second, State::idle, now);
  }
}

void Admission::in_head(Id id, Clock::time_point now) {
  if (auto it = held_entries_.find(id); it != held_entries_.end()) {
    // Only the head's first byte sets its time; later calls keep it, so a slow head ages toward
    // head_before_giving_way.
    if (it->second.state != State::head) track(id, it->second, State::head, now);
  }
}

void Admission::busy(Id id) {
  if (auto it = held_entries_.find(id); it != held_entries_.end()) {
    track(id, it->second, State::busy, Clock::time_point());
  }
}

void Admission::turn_away(Id id) {
  if (auto it = waiting_.find(id); it != waiting_.end()) it->second.turned_away = true;
}

void Admission::leave(Id id) {
  if (auto it = held_entries_.find(id); it != held_entries_.end()) {
    untrack(id, it->second);
    held_entries_.erase(it);
    return;
  }
  waiting_.erase(id);
}

void Admission::ask(Id id) {
  auto it = waiting_.find(id);
  // Asking twice, or after being turned away, does not queue the id again.
  if (it == waiting_.end() || it->second.asked || it->second.turned_away) return;
  it->second.asked = true;
  asking_.push_back(id);
}

std::optional<Admission::Id> Admission::held_that_gives_way(
    Clock::time_point now, const std::function<bool(Id)>& may_go) const {
  // Idle ones and slow heads together, the one at it longest first.
  auto idle = idle_.begin();
  auto head = in_head_.begin();
  const auto idle_limit = now - limits_.idle_before_giving_way;
  const auto head_limit = now - limits_.head_before_giving_way;
  while (true) {
    const bool idle_ready = idle != idle_.end() && idle->first <= idle_limit;
    const bool head_ready = head != in_head_.end() && head->first <= head_limit;
    if (!idle_ready && !head_ready) return std::nullopt;
    // A two-way merge: the ready set with the earlier time goes first, idle on a tie; the iterator
    // steps past each candidate before may_go, so a refused one is not offered again.
    auto& from = idle_ready && (!head_ready || idle->first <= head->first) ? idle : head;
    const Id candidate = from->second;
    ++from;
    if (!may_go || may_go(candidate)) return candidate;
  }
}

std::optional<Admission::Grant> Admission::grant(Clock::time_point now,
                                                 const std::function<bool(Id)>& may_go) {
  while (!asking_.empty()) {
    auto waiting = waiting_.find(asking_.front());
    if (waiting == waiting_.end() || waiting->second.turned_away) {
      asking_.pop_front();
      continue;
    }
    Grant grant;
    grant.newcomer = asking_.front();
    if (held() >= limits_.max_connections) {
      grant.gives_way = held_that_gives_way(now, may_go);
      // No place yet: the asker stays at the front, so later askers cannot jump ahead of it.
      if (!grant.gives_way) return std::nullopt;
      leave(*grant.gives_way);
    }
    asking_.pop_front();
    waiting_.erase(waiting);
    held_entries_[grant.newcomer] = Entry{State::busy, {}};
    return grant;
  }
  return std::nullopt;
}

bool Admission::is_waiting(Id id) const { return waiting_.count(id) > 0; }

}  // namespace task_service
