// The event loop's set-up on its own: a failure says why, rather than
// showing only as a loop that stopped.
#include "event_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace task_service {
namespace {

TEST(EventServer, ASetUpThatFailedSaysWhy) {
  {
    EventServer server([](http::Request&) { return http::Response{200, {}, {}}; }, ServeOptions{});
    const auto ran = server.run();
    ASSERT_FALSE(ran.ok());
    EXPECT_NE(ran.error().find("not listening"), std::string::npos) << ran.error();
  }
  {
    EventServer server([](http::Request&) { return http::Response{200, {}, {}}; }, ServeOptions{});
    const auto bound = server.bind("no-such-host.invalid", 0);
    ASSERT_FALSE(bound.ok());
    EXPECT_NE(bound.error().find("no-such-host.invalid"), std::string::npos) << bound.error();
  }
  // Stopped before it began, a bound server returns at once, and well.
  EventServer server([](http::Request&) { return http::Response{200, {}, {}}; }, ServeOptions{});
  ASSERT_TRUE(server.bind("127.0.0.1", 0).ok());
  server.stop();
  const auto ran = server.run();
  EXPECT_TRUE(ran.ok()) << ran.error();
}

}  // namespace
}  // namespace task_service
