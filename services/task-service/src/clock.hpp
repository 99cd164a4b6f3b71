// Time as the service stores and shows it: milliseconds since the epoch,
// ISO 8601 UTC text on the wire, and the date key of the service's time zone
// under which a task is filed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorla/result.hpp"

namespace task_service {

std::int64_t now_ms();

// "2026-12-16T06:40:00.123Z"
std::string iso_utc(std::int64_t ms);

// YYYY-MM-DD of the instant in the process's time zone.
std::string local_day_key(std::int64_t ms);

// Four-digit year, two-digit month and day, naming a real calendar day.
bool is_valid_day_key(std::string_view key);

// Makes the named zone (a tz database name such as "Asia/Shanghai", or "UTC")
// the process's zone. Call before any thread starts: it sets TZ.
vorla::Result<void> use_time_zone(const std::string& name);

}  // namespace task_service
