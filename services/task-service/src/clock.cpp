/*
 * Converts wall-clock milliseconds into a UTC timestamp string and a local day key, checks day
 * keys, and sets the process time zone that local_day_key reads. use_time_zone sets TZ and calls
 * tzset, so it must run before day keys are made for its zone to apply.
 */
#include "clock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace task_service {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Floor division, so instants before the epoch still split into a whole
// second and a non-negative millisecond part.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // The quotient is truncated toward zero, so it is lowered by one when the signs differ and the
  // division is inexact: -1 over 1000 gives -1, not 0.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string iso_utc(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, 1000);
  // With the floored second, -1 ms gives second -1 and millisecond 999, never a negative
  // millisecond.
  const int millis = static_cast<int>(ms - seconds * 1000);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string local_day_key(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

bool is_valid_day_key(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return false;
  // Shape is checked first, then the calendar: day 31 in a thirty-day month, or February 29
  // outside a leap year, fails day.ok().
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (key[i] < '0' || key[i] > '9') return false;
  }
  auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (key[i] - '0');
    return value;
  };
  using namespace std::chrono;
  const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                           std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  return day.ok();
}

vorla::Result<void> use_time_zone(const std::string& name) {
  // Only names of the installed tz database (or UTC) are taken: glibc quietly
  // treats an unknown TZ value as UTC, which would file tasks under the wrong
  // day without a word.
  const bool plain_name = !name.empty() && name.front() != '/' &&
                          name.find("..") == std::string::npos &&
                          name.find_first_of(" \t\n,<>") == std::string::npos;
  // Absolute paths, "..", whitespace and the characters of POSIX rule strings are refused, so the
  // name can only be a file under the zone directory.
  if (!plain_name) return vorla::fail("not a time-zone name: " + name);
  if (name != "UTC") {
    const char* tzdir = std::getenv("TZDIR");
    // A non-empty TZDIR replaces the default zone directory; "UTC" skips this file check.
    const std::filesystem::path zone =
        std::filesystem::path(tzdir && *tzdir ? tzdir : "/usr/share/zoneinfo") / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(zone, ec)) {
      return vorla::fail("unknown time zone (not in the tz database): " + name);
    }
  }
  if (setenv("TZ", name.c_str(), 1) != 0) return vorla::fail("cannot set TZ");
  tzset();
  return {};
}

}  // namespace task_service
