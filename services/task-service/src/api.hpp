// The HTTP face of the service: every route under /api, the CORS answers,
// the one error path and the access log, installed on a cpp-httplib server.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "chat.hpp"
#include "database.hpp"

namespace task_service {

inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// The page's origins: the web-page mode on loopback (any port) and the
// desktop program's own scheme.
bool is_allowed_origin(std::string_view origin);

// Registers everything on `server`; `database` must outlive it. Without a
// chat endpoint the chat call answers 503.
void install_api(httplib::Server& server, Database& database,
                 std::optional<ChatEndpoint> chat = std::nullopt);

}  // namespace task_service
