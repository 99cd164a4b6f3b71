// One connection's HTTP phases without a socket: bytes in, steps out.
// "100 Continue" only for a body worth reading, when a connection ends
// after its answer, and what an early answer leaves for the next request.
#include "http_connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace task_service {
namespace {

using Kind = HttpConnection::Step::Kind;
using After = HttpConnection::After;

constexpr std::string_view kGet = "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n";

FramingLimits small_bodies() {
  FramingLimits limits;
  limits.max_body_bytes = 100;
  return limits;
}

// A request answered: taken, handed to a worker, its answer all sent.
After serve(HttpConnection& http, bool close_after, bool stopping = false) {
  EXPECT_EQ(http.scan().kind, Kind::request);
  const auto taken = http.take_request(stopping);
  http.hand_over();
  EXPECT_EQ(http.phase(), HttpConnection::Phase::working);
  http.count_served();
  http.start_answer("HTTP/1.1 200 OK\r\n\r\n", close_after || taken.close);
  http.sent(http.unsent().size());
  return http.answered(stopping);
}

TEST(HttpConnection, AContinueGoesOnlyToABodyWorthReadingAndOnce) {
  struct Case {
    const char* what;
    std::string head;
    Kind expected;
  };
  const Case cases[] = {
      {"a body it can take",
       "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       Kind::send_continue},
      {"a chunked body",
       "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       Kind::send_continue},
      {"a body over the limit",
       "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n",
       Kind::refuse},
      {"no body: the request is whole",
       "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
       Kind::request},
      {"not asked for", "PUT /api/tasks/a HTTP/1.1\r\nContent-Length: 10\r\n\r\n", Kind::wait},
      {"half a head", "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\n", Kind::wait},
  };
  for (const Case& c : cases) {
    HttpConnection http(small_bodies());
    http.received(c.head);
    const auto step = http.scan();
    EXPECT_EQ(step.kind, c.expected) << c.what;
    if (step.kind == Kind::refuse) {
      EXPECT_EQ(step.status, 413) << c.what;
    }
    if (step.kind != Kind::send_continue) continue;
    // Not sent (a newcomer still waiting for a place): asked again.
    EXPECT_EQ(http.scan().kind, Kind::send_continue) << c.what;
    http.continue_sent();
    EXPECT_EQ(http.scan().kind, Kind::wait) << c.what;
  }
  // The next request on the connection may ask again.
  HttpConnection http(small_bodies());
  const std::string put =
      "PUT /api/tasks/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  http.received(put);
  ASSERT_EQ(http.scan().kind, Kind::send_continue);
  http.continue_sent();
  http.received("{}");
  EXPECT_EQ(serve(http, false), After::idle);
  http.received(put);
  EXPECT_EQ(http.scan().kind, Kind::send_continue);
}

TEST(HttpConnection, WhenTheConnectionEndsAfterItsAnswer) {
  struct Case {
    const char* what;
    std::string sent;
    bool peer_ended;
    bool stopping;
    std::size_t keep_alive_max;
    bool closes;
    After after;
  };
  const std::string pipelined = std::string(kGet) + std::string(kGet);
  const Case cases[] = {
      {"kept alive", std::string(kGet), false, false, 1000, false, After::idle},
      {"asked to close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false, 1000, true,
       After::drain},
      {"HTTP/1.0 without keep-alive", "GET / HTTP/1.0\r\n\r\n", false, false, 1000, true,
       After::drain},
      {"the client is done after it", std::string(kGet), true, false, 1000, true, After::drain},
      // One sent more before ending its side is answered for all of it.
      {"the client is done after two", pipelined, true, false, 1000, false, After::next_request},
      {"the next one waits", pipelined, false, false, 1000, false, After::next_request},
      {"its share served", std::string(kGet), false, false, 1, true, After::drain},
      {"the service stopping", std::string(kGet), false, true, 1000, true, After::drain},
  };
  for (const Case& c : cases) {
    HttpConnection http({}, c.keep_alive_max);
    http.received(c.sent);
    if (c.peer_ended) http.peer_ended();
    ASSERT_EQ(http.scan().kind, Kind::request) << c.what;
    const auto taken = http.take_request(c.stopping);
    EXPECT_EQ(taken.close, c.closes) << c.what;
    http.hand_over();
    http.start_answer("HTTP/1.1 200 OK\r\n\r\n", taken.close);
    EXPECT_EQ(http.held_bytes(), 19u) << c.what;
    http.sent(5);
    EXPECT_EQ(http.unsent().size(), 14u) << c.what;
    http.sent(14);
    EXPECT_EQ(http.answered(c.stopping), c.after) << c.what;
    EXPECT_EQ(http.held_bytes(), 0u) << c.what;
  }
  // Answered, a client that ended its side with nothing more is closed.
  HttpConnection http;
  http.received(kGet);
  EXPECT_EQ(serve(http, false), After::idle);
  http.peer_ended();
  http.received(kGet);
  EXPECT_EQ(serve(http, false), After::drain);
}

TEST(HttpConnection, AnEarlyAnswerKeepsTheConnectionOnlyWhenItsFramingHolds) {
  // A request no worker took (its lane full): answered, and the next one
  // on the same connection is read as usual.
  HttpConnection busy;
  busy.received(std::string("POST /api/auth/login HTTP/1.1\r\nOrigin: app://vorla\r\n"
                            "Content-Length: 2\r\n\r\n{}") +
                std::string(kGet));
  ASSERT_EQ(busy.scan().kind, Kind::request);
  busy.take_request(false);
  const auto early = busy.answer_early(false);
  EXPECT_EQ(early.method, "POST");
  EXPECT_EQ(early.path, "/api/auth/login");
  EXPECT_EQ(early.origin, "app://vorla");
  EXPECT_FALSE(early.close);
  busy.start_answer("HTTP/1.1 503 Service Unavailable\r\n\r\n", early.close);
  busy.sent(busy.unsent().size());
  ASSERT_EQ(busy.answered(false), After::next_request);
  ASSERT_EQ(busy.scan().kind, Kind::request);
  EXPECT_EQ(busy.take_request(false).request.path, "/api/auth/me");

  // Refused framing is lost: the connection ends with the answer.
  HttpConnection refused;
  refused.received("GET /api/auth/me HTTP/1.1\r\nContent-Length: x\r\n\r\n");
  const auto step = refused.scan();
  ASSERT_EQ(step.kind, Kind::refuse);
  EXPECT_EQ(step.status, 400);
  EXPECT_TRUE(refused.answer_early(false).close);

  // Nothing read yet of a request: "-" for the log, and a client that is
  // done gets the end of the connection too.
  HttpConnection silent;
  silent.peer_ended();
  const auto nothing = silent.answer_early(false);
  EXPECT_EQ(nothing.method, "-");
  EXPECT_EQ(nothing.path, "-");
  EXPECT_TRUE(nothing.close);
}

}  // namespace
}  // namespace task_service
