// The device tokens the service holds, by digest, kept in memory for the
// event loop: a log-in that shows one is served in a lane of its own, so
// that clients without one cannot crowd it out, and the loop must not wait
// for the database to tell. Mirrors the devices table: filled from it at
// start and told of every token handed out or dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace task_service {

class KnownDevices {
 public:
  void add(const std::string& digest, std::int64_t expires_at_ms);
  void remove(const std::string& digest);
  bool holds(const std::string& digest, std::int64_t now_ms) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> expiry_by_digest_;
};

}  // namespace task_service
