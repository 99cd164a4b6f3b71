// How often a page whose web process keeps ending is loaded again: a page
// that takes its process down each time it loads would otherwise spin for
// good, starting process after process.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vorla::host {

class ReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReloadLimit(std::size_t ends = 3, Clock::duration within = std::chrono::minutes(1))
      : ends_(ends), within_(within) {}

  // Counts one end of the web process at `now`; true while the page may be
  // loaded again: fewer than `ends` ends in the last `within`, this one
  // included.
  bool reload_after_end(Clock::time_point now);

 private:
  std::size_t ends_;
  Clock::duration within_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace vorla::host
