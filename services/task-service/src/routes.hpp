// The HTTP face of the service: every route under /api, the CORS answers,
// the one error path and the access log, installed on a cpp-httplib server.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "chat.hpp"
#include "database.hpp"
#include "event_server.hpp"

namespace task_service {

inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Worker lanes: password hashing and chats, which each take long, queue
// apart from the calls that take a millisecond.
inline constexpr std::size_t kGeneralLane = 0;
inline constexpr std::size_t kAccountLane = 1;
inline constexpr std::size_t kChatLane = 2;
inline constexpr std::size_t kGeneralWorkers = 8;
inline constexpr std::size_t kChatsAtOnce = 4;
std::size_t lane_for(std::string_view request_line);

// An answer given before a request reaches its route, in the routes' form.
EarlyAnswer early_answer(int status, std::string_view message, std::string_view origin);

// How the event loop serves these routes.
ServeOptions serve_options();

// The page's origins: the web-page mode on loopback (any port) and the
// desktop program's own scheme.
bool is_allowed_origin(std::string_view origin);

// Registers everything on `server`; `database` must outlive it. Without a
// chat endpoint the chat call answers 503.
void install_routes(httplib::Server& server, Database& database,
                    std::optional<ChatEndpoint> chat = std::nullopt);

}  // namespace task_service
