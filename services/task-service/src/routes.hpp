// The HTTP face of the service: every route under /api with the lane of
// workers it is served by, the CORS answers, the one error path and the
// access log.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat.hpp"
#include "database.hpp"
#include "event_server.hpp"
#include "http.hpp"

namespace task_service {

inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Worker lanes: password hashing and chats, which each take long, queue
// apart from the calls that take a millisecond.
inline constexpr std::size_t kGeneralLane = 0;
inline constexpr std::size_t kAccountLane = 1;
inline constexpr std::size_t kChatLane = 2;
inline constexpr std::size_t kDeviceLoginLane = 3;
inline constexpr std::size_t kGeneralWorkers = 8;
inline constexpr std::size_t kChatsAtOnce = 4;
// The lane of the route that the request will be served by (a log-in may
// be sent to the device lane instead, see Routes::lane_for).
std::size_t lane_for(const http::Request& request);
// The calls that change an account are applied one after another in the
// order they arrived, per session; other calls have no key.
std::string order_key_for(const http::Request& request);
// A call whose answer cannot be asked for again at no cost (it changed
// what the service holds, or was paid for upstream): its answer is always
// given. Calls that are not, and paths without a route, only read.
bool is_write(const http::Request& request);

// An answer given before a request reaches its route, in the routes' form.
// A preflight turned away is answered as a preflight: the page's call after
// it then reads the 503 and its wait, where a refused preflight would fail
// as if the service were down.
http::Response early_answer(std::string_view method, int status, std::string_view message,
                            std::string_view origin);

// The page's origins: the web-page mode on loopback (any port) and the
// desktop program's own scheme.
bool is_allowed_origin(std::string_view origin);

// The calls on `database`, which must outlive them. Without a chat endpoint
// the chat call answers 503.
class Routes {
 public:
  explicit Routes(Database& database, std::optional<ChatEndpoint> chat = std::nullopt);
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // Runs the request's route; every failure is an answer.
  http::Response serve(http::Request& request) const;
  // The route's lane, or the device lane for a log-in that shows a device
  // token the service holds. Called by the event loop: answers from memory.
  std::size_t lane_for(const http::Request& request) const;
  // How the event loop serves these routes; they must outlive it.
  ServeOptions serve_options() const;

 private:
  struct Calls;
  std::unique_ptr<Calls> calls_;
};

}  // namespace task_service
