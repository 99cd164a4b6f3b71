/*
 * Writes every log line under one process-wide mutex, which also guards the single RefusalFolder,
 * so a window's summary always comes out before any later line. Each write first lets the folder
 * tell a window that has passed. refusal() then asks the folder whether its text is written now or
 * only counted. flush_refusals() tells whatever is still counted, however young its window.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "clock.hpp"

namespace task_service::log {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by output_mutex().
RefusalFolder& refusals() {
  static RefusalFolder folder;
  return folder;
}

// The caller holds output_mutex(); the line is built whole, then written and flushed at once.
void write_locked(std::int64_t now, std::string_view level, std::string_view message) {
  std::string line = iso_utc(now);
  line += ' ';
  line += level;
  line += ' ';
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The counts of a window that has passed go before any later line.
void tell_passed_window_locked(std::int64_t now) {
  if (auto summary = refusals().summary(now)) write_locked(now, "WARN", *summary);
}

void write(std::string_view level, std::string_view message) {
  // The time is read before the lock, so two threads' lines may appear slightly out of time order.
  const std::int64_t now = now_ms();
  std::lock_guard lock(output_mutex());
  tell_passed_window_locked(now);
  write_locked(now, level, message);
}

}  // namespace

void info(std::string_view message) { write("INFO", message); }
void warn(std::string_view message) { write("WARN", message); }
void error(std::string_view message) { write("ERROR", message); }

void refusal(std::string_view message) {
  const std::int64_t now = now_ms();
  std::lock_guard lock(output_mutex());
  tell_passed_window_locked(now);
  if (refusals().take(message, now)) write_locked(now, "INFO", message);
}

void flush_refusals() {
  const std::int64_t now = now_ms();
  std::lock_guard lock(output_mutex());
  if (auto summary = refusals().summary(std::nullopt)) write_locked(now, "WARN", *summary);
}

RefusalFolder::RefusalFolder() : RefusalFolder(Limits{}) {}

RefusalFolder::RefusalFolder(Limits limits) : limits_(limits) {}

bool RefusalFolder::take(std::string_view message, std::int64_t now_ms) {
  // A window whose counts are still to be told goes on until they are.
  if (!window_start_ms_ || (counted_ == 0 && now_ms - *window_start_ms_ >= limits_.window_ms)) {
    window_start_ms_ = now_ms;
    written_ = 0;
  }
  // By default the first 20 refusals of a window are written; the 21st and later are counted.
  if (written_ < limits_.lines_per_window) {
    ++written_;
    return true;
  }
  ++counted_;
  auto it = by_text_.find(message);
  if (it != by_text_.end()) {
    ++it->second;
  } else if (by_text_.size() < limits_.kinds) {
    by_text_.emplace(std::string(message), 1);
  } else {
    ++others_;
  }
  return false;
}

std::optional<std::string> RefusalFolder::summary(std::optional<std::int64_t> now_ms) {
  if (counted_ == 0 || !window_start_ms_) return std::nullopt;
  // With now_ms given, nothing is told until window_ms has passed since the window began; absent,
  // the present window is told at once.
  if (now_ms && *now_ms - *window_start_ms_ < limits_.window_ms) return std::nullopt;
  std::string line = std::to_string(counted_) + " more refused since " +
                     iso_utc(*window_start_ms_) + ", not written one by one:";
  const char* separator = " ";
  for (const auto& [text, count] : by_text_) {
    line += separator;
    line += text + " x" + std::to_string(count);
    separator = "; ";
  }
  if (others_ > 0) line += std::string(separator) + "others x" + std::to_string(others_);
  // Clearing the start makes the next take() open a fresh window.
  window_start_ms_.reset();
  counted_ = 0;
  others_ = 0;
  by_text_.clear();
  return line;
}

}  // namespace task_service::log
