// Failed log-ins counted per user name and per client address over a sliding
// window. Past either bound a log-in is refused before its password is
// hashed, so guessing is slow for the guesser and cheap for the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace task_service {

struct ThrottleLimits {
  std::size_t per_name = 5;
  std::size_t per_address = 20;
  std::int64_t window_ms = 5 * 60 * 1000;
  // Keys kept per kind; beyond, expired ones are dropped, then the oldest.
  std::size_t max_keys = 10000;
};

class LoginThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits = {}) : limits_(limits) {}

  // Called before the password is checked. Refused: the seconds to wait.
  // Allowed: the attempt already counts as a failure (so that attempts made
  // at the same moment cannot all slip through) until succeeded() is called.
  std::optional<std::int64_t> begin(std::string_view name, std::string_view address,
                                    std::int64_t now_ms);
  // The password was right: the name starts afresh; the address keeps its
  // other failures, so that logging into one's own account between guesses
  // does not reset them.
  void succeeded(std::string_view name, std::string_view address);

 private:
  using Failures = std::unordered_map<std::string, std::deque<std::int64_t>>;
  std::optional<std::int64_t> wait_for(Failures& failures, const std::string& key,
                                       std::size_t limit, std::int64_t now_ms);
  void record(Failures& failures, const std::string& key, std::int64_t now_ms);

  ThrottleLimits limits_;
  std::mutex mutex_;
  Failures names_;
  Failures addresses_;
};

}  // namespace task_service
