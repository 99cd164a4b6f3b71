// The small pure helpers that every route leans on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "clock.hpp"
#include "database.hpp"
#include "framing.hpp"
#include "login_throttle.hpp"
#include "routes.hpp"
#include "wire.hpp"

namespace task_service {
namespace {

TEST(DayKey, AcceptsRealCalendarDaysOnly) {
  struct Case {
    const char* key;
    bool valid;
  };
  const Case cases[] = {
      // valid
      {"2026-12-16", true},
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"0999-01-01", true},
      // invalid
      {"2100-02-29", false},
      {"2026-00-10", false},
      {"2026-04-31", false},
      {"2026-12-00", false},
      {"2026/12/16", false},
      {"2026-12-1", false},
      {"+026-12-16", false},
      {"", false},
      {"2026-12-16 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_day_key(c.key), c.valid) << c.key;
}

TEST(Statement, BindsByNameInAnyOrderAndRefusesANameTheTextLacks) {
  const std::string path = ::testing::TempDir() + "units-statement.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error();
  Transaction tx(*db.value());
  tx.execute("CREATE TABLE t (a INTEGER, b TEXT, c REAL)");
  tx.prepare("INSERT INTO t (a, b, c) VALUES (:a, :b, :c)")
      .bind("c", 2.5)
      .bind("b", "two")
      .bind("a", std::int64_t{1})
      .run();
  auto row = tx.prepare("SELECT a, b, c FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.int_at(0), 1);
  EXPECT_EQ(row.text_at(1), "two");
  EXPECT_EQ(row.double_at(2), 2.5);

  auto lookup = tx.prepare("SELECT a FROM t WHERE a = :a");
  EXPECT_THROW(lookup.bind("b", std::int64_t{1}), DatabaseError);
  EXPECT_THROW(lookup.bind_null(":a"), DatabaseError);
}

TEST(IsoUtc, WritesMillisecondsAndHandlesTimesBeforeTheEpoch) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_utc(1797403200123), "2026-12-16T06:40:00.123Z");
  EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59.999Z");
}

TEST(TaskId, TakesThePagesIdsAndNothingThatBreaksAPath) {
  EXPECT_TRUE(is_valid_task_id("mj8k2x1q5abcdef"));
  EXPECT_TRUE(is_valid_task_id("A-b_9"));
  for (const char* bad : {"", "a/b", "a b", "a?b", "../x", "é"}) {
    EXPECT_FALSE(is_valid_task_id(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_task_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_task_id(std::string(65, 'a')));
}

TEST(Origin, AllowsLoopbackPagesAndTheAppScheme) {
  for (const char* ok : {"http://127.0.0.1:1", "http://localhost:65535", "http://localhost",
                         "app://localhost", "app://other"}) {
    EXPECT_TRUE(is_allowed_origin(ok)) << ok;
  }
  for (const char* bad : {"", "null", "http://127.0.0.1:", "http://127.0.0.1:12ab",
                          "http://localhost:123456", "http://127.0.0.2:80", "app://",
                          "app://localhost/evil", "https://127.0.0.1:443", "file://"}) {
    EXPECT_FALSE(is_allowed_origin(bad)) << bad;
  }
}

TEST(LoginThrottle, FailuresLeaveTheWindowAndTheWaitSaysWhen) {
  LoginThrottle throttle(ThrottleLimits{3, 100, 60'000, 10000});
  const std::int64_t t0 = 1'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(throttle.begin("alice", "::1", t0 + i * 1000)) << i;
  EXPECT_EQ(throttle.begin("alice", "::1", t0 + 10'000), 50) << "seconds until the first leaves";
  EXPECT_EQ(throttle.begin("alice", "::1", t0 + 59'500), 1);
  EXPECT_FALSE(throttle.begin("alice", "::1", t0 + 60'000)) << "the first has left the window";
  EXPECT_TRUE(throttle.begin("alice", "::1", t0 + 60'500)) << "two old ones and the new one";
}

TEST(LoginThrottle, KeepsBoundedStateForManyNames) {
  LoginThrottle throttle(ThrottleLimits{1, 1'000'000, 60'000, 100});
  for (int i = 0; i < 1000; ++i) throttle.begin("name" + std::to_string(i), "a", i);
  // The newest names are still counted.
  EXPECT_TRUE(throttle.begin("name999", "a", 1000));
}

// Whatever pieces a request comes in, it ends where it ends: fed one byte
// more at a time, the framer says "more" until the last byte and then
// "complete" with the request's length, leaving what follows alone.
TEST(RequestFramer, FindsTheEndWhateverThePieces) {
  const std::string next = "GET /api/auth/me HTTP/1.1\r\n\r\n";
  const std::vector<std::pair<const char*, std::string>> requests = {
      {"no body", "GET /api/tasks/calendar HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"bare line feeds", "DELETE /api/tasks/a HTTP/1.1\nHost: a\n\n"},
      {"a length", "PUT /api/tasks/a HTTP/1.1\r\nContent-Length: 11\r\n\r\n{\"x\":12345}"},
      {"chunks",
       "POST /api/tasks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n{\"x\"\r\n5;ext=1\r\n:1234\r\n1\r\n}\r\n0\r\n\r\n"},
  };
  for (const auto& [what, request] : requests) {
    const std::string stream = request + next;
    RequestFramer framer;
    for (std::size_t n = 1; n < request.size(); ++n) {
      ASSERT_EQ(framer.scan(std::string_view(stream).substr(0, n)), RequestFramer::Status::more)
          << what << " at " << n;
    }
    ASSERT_EQ(framer.scan(stream), RequestFramer::Status::complete) << what;
    EXPECT_EQ(framer.length(), request.size()) << what;
    framer.reset();
    EXPECT_EQ(framer.scan(std::string_view(stream).substr(request.size())),
              RequestFramer::Status::complete)
        << what << ": the next request";
  }
}

// A request line over its limit is refused with 414 whether it arrives whole
// or in pieces, also when it is long enough to pass the head's own limit;
// a line exactly at the limit, whose '\r' arrives last, is not refused.
TEST(RequestFramer, RefusesALongRequestLineTheSameWayWhateverThePieces) {
  FramingLimits limits;
  limits.max_request_line = 256;
  limits.max_head_bytes = 1024;
  const auto line_of = [](std::size_t size) {
    const std::string start = "GET /";
    const std::string end = " HTTP/1.1";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
  };
  for (std::size_t size : {257u, 1400u}) {
    const std::string request = line_of(size) + "\r\n\r\n";
    for (std::size_t step : {1u, 40u, 100000u}) {
      RequestFramer framer(limits);
      auto status = RequestFramer::Status::more;
      for (std::size_t n = 0; n < request.size() && status == RequestFramer::Status::more;) {
        n = std::min(request.size(), n + step);
        status = framer.scan(std::string_view(request).substr(0, n));
      }
      ASSERT_EQ(status, RequestFramer::Status::refused) << size << " bytes in steps of " << step;
      EXPECT_EQ(framer.refusal(), 414) << size << " bytes in steps of " << step;
    }
  }
  const std::string at_limit = line_of(256) + "\r\n\r\n";
  RequestFramer framer(limits);
  for (std::size_t n = 1; n < at_limit.size(); ++n) {
    ASSERT_EQ(framer.scan(std::string_view(at_limit).substr(0, n)), RequestFramer::Status::more)
        << n;
  }
  EXPECT_EQ(framer.scan(at_limit), RequestFramer::Status::complete);
}

// A call goes to the lane of the route that the router will give it, read
// from the one parse of its request line; a line that parse cannot take
// reaches no lane at all.
TEST(Lanes, FollowTheRouteTheRouterPicks) {
  struct Case {
    const char* line;
    std::size_t lane;
  };
  const Case cases[] = {
      {"POST /api/ai/chat HTTP/1.1", kChatLane},
      {"POST /api/ai/chat?x=1 HTTP/1.1", kChatLane},
      {"POST /api/ai/%63hat HTTP/1.1", kChatLane},
      {"POST /api/auth/login HTTP/1.1", kAccountLane},
      {"POST /api/auth/%72egister HTTP/1.0", kAccountLane},
      {"GET /api/ai/chat HTTP/1.1", kGeneralLane},
      {"PUT /api/auth/login HTTP/1.1", kGeneralLane},
      {"POST /api/tasks HTTP/1.1", kGeneralLane},
      {"POST /api/ai/chat/ HTTP/1.1", kGeneralLane},
      {"POST /api/ai/%u0063hat HTTP/1.1", kGeneralLane},
  };
  for (const auto& c : cases) {
    RequestFramer framer;
    const std::string request = std::string(c.line) + "\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(framer.scan(request), RequestFramer::Status::complete) << c.line;
    EXPECT_EQ(lane_for(framer.take_request(request)), c.lane) << c.line;
  }
  for (const char* line :
       {"POST ?/api/ai/chat HTTP/1.1", "POST  /api/ai/chat HTTP/1.1", " POST /api/ai/chat HTTP/1.1",
        "POST /api/ai/chat HTTP/2.0", "POST /api/ai/chat", "POST /api/ai/ch\x01at HTTP/1.1"}) {
    RequestFramer framer;
    const std::string request = std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(framer.scan(request), RequestFramer::Status::refused) << line;
    EXPECT_EQ(framer.refusal(), 400) << line;
  }
}

// The request a worker gets: headers as sent, the path decoded, and the
// body without its chunked coding.
TEST(RequestFramer, TakesTheRequestOutWhole) {
  const std::string request =
      "PUT /api/tasks/a%2Db?x=1 HTTP/1.1\r\nAuthorization: Bearer t\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"x\"\r\n3;ext=1\r\n:12\r\n1\r\n}\r\n0\r\n\r\n";
  RequestFramer framer;
  ASSERT_EQ(framer.scan(request), RequestFramer::Status::complete);
  const http::Request taken = framer.take_request(request);
  EXPECT_EQ(taken.method, "PUT");
  EXPECT_EQ(taken.target, "/api/tasks/a%2Db?x=1");
  EXPECT_EQ(taken.path, "/api/tasks/a-b");
  EXPECT_EQ(taken.get_header_value("authorization"), "Bearer t");
  EXPECT_EQ(taken.body, "{\"x\":12}");
}

}  // namespace
}  // namespace task_service
