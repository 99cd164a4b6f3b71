/*
 * Keeps a deque of recent ends within `within_` and allows a reload while fewer than `ends_` fall
 * inside it.
 */
#include "vorla/host/reload_limit.hpp"

namespace vorla::host {

bool ReloadLimit::reload_after_end(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= within_) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < ends_;
}

}  // namespace vorla::host
