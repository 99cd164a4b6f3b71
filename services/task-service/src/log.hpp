// The service's one logger: timestamped lines on standard error, one line per
// call, safe from any thread. Callers pass only what may be read by an
// operator: never a password, a token or a request body.
#pragma once

#include <string_view>

namespace task_service::log {

void info(std::string_view message);
void warn(std::string_view message);
void error(std::string_view message);

}  // namespace task_service::log
