#include "login_throttle.hpp"

#include <algorithm>

namespace task_service {

std::optional<std::int64_t> LoginThrottle::wait_for(Failures& failures, const std::string& key,
                                                    std::size_t limit, std::int64_t now_ms) {
  auto it = failures.find(key);
  if (it == failures.end()) return std::nullopt;
  auto& times = it->second;
  while (!times.empty() && times.front() <= now_ms - limits_.window_ms) times.pop_front();
  if (times.empty()) {
    failures.erase(it);
    return std::nullopt;
  }
  if (times.size() < limit) return std::nullopt;
  // Whole seconds until the oldest failure leaves the window, at least one.
  const std::int64_t left_ms = times.front() + limits_.window_ms - now_ms;
  return std::max<std::int64_t>(1, (left_ms + 999) / 1000);
}

void LoginThrottle::record(Failures& failures, const std::string& key, std::int64_t now_ms) {
  if (failures.size() >= limits_.max_keys && !failures.count(key)) {
    for (auto it = failures.begin(); it != failures.end();) {
      const bool expired = it->second.empty() || it->second.back() <= now_ms - limits_.window_ms;
      it = expired ? failures.erase(it) : std::next(it);
    }
    if (failures.size() >= limits_.max_keys) {
      auto oldest = std::min_element(
          failures.begin(), failures.end(),
          [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
      failures.erase(oldest);
    }
  }
  failures[key].push_back(now_ms);
}

std::optional<std::int64_t> LoginThrottle::begin(std::string_view name, std::string_view address,
                                                 std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const std::string name_key(name);
  const std::string address_key(address);
  const auto by_name = wait_for(names_, name_key, limits_.per_name, now_ms);
  const auto by_address = wait_for(addresses_, address_key, limits_.per_address, now_ms);
  if (by_name || by_address) return std::max(by_name.value_or(0), by_address.value_or(0));
  record(names_, name_key, now_ms);
  record(addresses_, address_key, now_ms);
  return std::nullopt;
}

void LoginThrottle::succeeded(std::string_view name, std::string_view address) {
  std::lock_guard lock(mutex_);
  names_.erase(std::string(name));
  if (auto it = addresses_.find(std::string(address)); it != addresses_.end()) {
    if (!it->second.empty()) it->second.pop_back();
    if (it->second.empty()) addresses_.erase(it);
  }
}

}  // namespace task_service
