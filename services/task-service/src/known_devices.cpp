/*
 * Each call takes the one mutex; add() replaces any earlier expiry of the same digest.
 */
#include "known_devices.hpp"

namespace task_service {

void KnownDevices::add(const std::string& digest, std::int64_t expires_at_ms) {
  std::lock_guard lock(mutex_);
  expiry_by_digest_[digest] = expires_at_ms;
}

void KnownDevices::remove(const std::string& digest) {
  std::lock_guard lock(mutex_);
  expiry_by_digest_.erase(digest);
}

bool KnownDevices::holds(const std::string& digest, std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  auto it = expiry_by_digest_.find(digest);
  // A token is held only while its expiry is strictly later than now_ms, so at now_ms equal to
  // expires_at_ms it no longer counts.
  return it != expiry_by_digest_.end() && it->second > now_ms;
}

}  // namespace task_service
