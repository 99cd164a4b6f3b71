/*
 * Feeds each case's end times, given as offsets from one start, to a fresh ReloadLimit and
 * compares the reload answers it returns. The third end inside a minute is refused. An end counts
 * only while it is under sixty seconds old: with ends at 0, 30 and 60, the first has left the
 * minute, so the end at 60 still reloads.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vorla/host/reload_limit.hpp"

namespace vorla::host {
namespace {

using std::chrono::seconds;

TEST(ReloadLimit, StopsAtTheThirdEndWithinAMinute) {
  // Seconds after the start at which the process ends, and whether the page
  // is loaded again after each end.
  struct Case {
    const char* what;
    std::vector<int> ends;
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"three quick ends", {0, 1, 2}, {true, true, false}},
      {"the third just inside the minute", {0, 30, 59}, {true, true, false}},
      {"the first end has left the minute", {0, 30, 60}, {true, true, true}},
      {"quiet spells between ends", {0, 70, 140, 210}, {true, true, true, true}},
      {"ends go on after the stop", {0, 1, 2, 3, 50}, {true, true, false, false, false}},
      {"a minute of quiet after the stop",
       {0, 1, 2, 62, 63, 64},
       {true, true, false, true, true, false}},
  };
  for (const auto& c : cases) {
    ReloadLimit limit;
    // An hour past the clock's zero point, so a minute's look-back from any end stays after that
    // point.
    const auto start = ReloadLimit::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> reloads;
    for (int at : c.ends) reloads.push_back(limit.reload_after_end(start + seconds(at)));
    EXPECT_EQ(reloads, c.reloads) << c.what;
  }
}

}  // namespace
}  // namespace vorla::host
