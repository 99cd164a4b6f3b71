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

void write(std::string_view level, std::string_view message) {
  std::string line = iso_utc(now_ms());
  line += ' ';
  line += level;
  line += ' ';
  line += message;
  line += '\n';
  std::lock_guard lock(output_mutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void info(std::string_view message) { write("INFO", message); }
void warn(std::string_view message) { write("WARN", message); }
void error(std::string_view message) { write("ERROR", message); }

}  // namespace task_service::log
