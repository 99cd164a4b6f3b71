// The service's one logger: timestamped lines on standard error, one line per
// call, safe from any thread. Callers pass only what may be read by an
// operator: never a password, a token or a request body.
//
// Refusals (a wrong password, a client held back, a service too busy) are
// what a flood is made of, so they are written one by one only while they
// are few: past a few in a window, they are counted by text and told as one
// line with the counts once the window has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace task_service::log {

void info(std::string_view message);
void warn(std::string_view message);
void error(std::string_view message);

// A refused request, or why it was refused: an INFO line, or counted.
void refusal(std::string_view message);
// Writes the counts of a window not yet told (at the end of the process).
void flush_refusals();

// The counting of refusals, apart from the output and the clock.
class RefusalFolder {
 public:
  struct Limits {
    std::int64_t window_ms = 10'000;
    // Refusals written one by one in a window; the rest are counted.
    std::size_t lines_per_window = 20;
    // Texts counted apart in a window; the rest are counted together.
    std::size_t kinds = 8;
  };
  RefusalFolder();
  explicit RefusalFolder(Limits limits);

  // True when the refusal is to be written now; false when it was counted.
  bool take(std::string_view message, std::int64_t now_ms);
  // The line that tells the counts of a window that has passed (or of the
  // present one, with `now_ms` absent); nothing when none were counted.
  std::optional<std::string> summary(std::optional<std::int64_t> now_ms);

 private:
  Limits limits_;
  std::optional<std::int64_t> window_start_ms_;
  std::size_t written_ = 0;
  std::size_t counted_ = 0;
  std::map<std::string, std::size_t, std::less<>> by_text_;
  std::size_t others_ = 0;
};

}  // namespace task_service::log
