// The small pure helpers that every route leans on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "clock.hpp"
#include "database.hpp"
#include "framing.hpp"
#include "log.hpp"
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

// A file written before devices were kept gains their table on opening and
// keeps what it held.
TEST(Database, BringsAFileOfTheFirstVersionUpToDate) {
  const std::string path = ::testing::TempDir() + "units-first-version.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT);"
                           "INSERT INTO users (username) VALUES ('alice');"
                           "PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error();
  Transaction tx(*db.value());
  auto version = tx.prepare("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.int_at(0), 2);
  tx.execute(
      "INSERT INTO devices (token_digest, user_id, created_at, expires_at) VALUES ('d', 1, 0, 1)");
  auto users = tx.prepare("SELECT username FROM users");
  ASSERT_TRUE(users.step());
  EXPECT_EQ(users.text_at(0), "alice");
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

ThrottleLimits small_limits() {
  ThrottleLimits limits;
  limits.per_name_and_client = 3;
  limits.per_name = 6;
  limits.per_address = 10;
  limits.first_delay_ms = 1'000;
  limits.max_delay_ms = 8'000;
  limits.forget_after_ms = 60'000;
  return limits;
}

LoginAttempt from_address(std::string_view name, std::string_view address) {
  return {name, address, std::nullopt};
}

// Past the free failures each attempt waits a delay from the last failure,
// doubled by every failure up to the bound; waiting it out lets exactly one
// attempt in.
TEST(LoginThrottle, EachFailurePastTheFreeOnesDoublesTheWaitUpToTheBound) {
  LoginThrottle throttle(small_limits());
  const auto alice = from_address("alice", "10.0.0.1");
  std::int64_t now = 1'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(throttle.begin(alice, now += 10)) << i;
  for (std::int64_t wait : {1, 2, 4, 8, 8, 8}) {
    EXPECT_EQ(throttle.begin(alice, now), wait) << "right after a failure";
    EXPECT_EQ(throttle.begin(alice, now + wait * 1000 - 1), 1) << "a moment before the end";
    now += wait * 1000;
    EXPECT_FALSE(throttle.begin(alice, now)) << "once " << wait << " s have passed";
  }
  // Forgotten a while after the last failure: the free ones are back.
  now += 60'000;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(throttle.begin(alice, now += 10)) << i;
  EXPECT_EQ(throttle.begin(alice, now), 1);
}

// One address shared by the owner and a guesser: the guesser's failures at
// the owner's name and at many made-up names hold up every client without
// the account's device token, and not the client that shows one.
TEST(LoginThrottle, AClientWithTheAccountsDeviceTokenIsHeldUpOnlyByItsOwnFailures) {
  LoginThrottle throttle(small_limits());
  const std::string_view local = "127.0.0.1";
  const LoginAttempt owner{"owner", local, "owner-device"};
  std::int64_t now = 1'000'000;
  for (const std::string_view address : {local, std::string_view("10.0.0.2")}) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(throttle.begin(from_address("owner", address), ++now));
  }
  // With the three at the owner's name, the address's free failures.
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(throttle.begin(from_address("made-up" + std::to_string(i), local), ++now)) << i;
  }
  EXPECT_TRUE(throttle.begin(from_address("owner", local), now)) << "no device token";
  EXPECT_TRUE(throttle.begin(from_address("someone", local), now)) << "names in bulk";
  EXPECT_TRUE(throttle.begin(from_address("owner", "10.0.0.9"), now)) << "the name's own count";
  EXPECT_FALSE(throttle.begin(owner, now));
  throttle.succeeded(owner);

  // The device's own failures count, for that device alone.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(throttle.begin(owner, ++now)) << i;
  EXPECT_TRUE(throttle.begin(owner, now));
  EXPECT_FALSE(throttle.begin({"owner", local, "another-device"}, now));
}

TEST(LoginThrottle, OneAddressTryingNamesInBulkIsSlowedAndOthersAreNot) {
  LoginThrottle throttle(small_limits());
  std::int64_t now = 1'000'000;
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(throttle.begin(from_address("name" + std::to_string(i), "10.0.0.1"), ++now)) << i;
  }
  EXPECT_EQ(throttle.begin(from_address("fresh", "10.0.0.1"), now), 1);
  EXPECT_FALSE(throttle.begin(from_address("fresh", "10.0.0.2"), now));
  // Logging in to one's own account between guesses does not reset them.
  const auto own = from_address("own", "10.0.0.1");
  EXPECT_FALSE(throttle.begin(own, now += 1000));
  throttle.succeeded(own);
  EXPECT_EQ(throttle.begin(from_address("fresh", "10.0.0.1"), now), 1);
}

TEST(LoginThrottle, KeepsBoundedStateUnderAFloodOfNames) {
  ThrottleLimits limits = small_limits();
  limits.max_keys = 100;
  LoginThrottle throttle(limits);
  for (int i = 0; i < 100'000; ++i) {
    const std::string n = std::to_string(i);
    throttle.begin(from_address("name" + n, "address" + n), i);
  }
  EXPECT_LE(throttle.remembered(), 3 * limits.max_keys);
  // The newest are still counted.
  const auto newest = from_address("name99999", "address99999");
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(throttle.begin(newest, 100'000)) << i;
  EXPECT_TRUE(throttle.begin(newest, 100'000));
}

// Accounts are counted per address, apart from failures: a guesser's
// failed log-ins do not hold a new account up, and a refused or failed
// registration does not use one up.
TEST(LoginThrottle, EachAddressMakesSoManyAccountsInAWhile) {
  ThrottleLimits limits = small_limits();
  limits.accounts_per_address = 3;
  limits.accounts_forget_after_ms = 60'000;
  LoginThrottle throttle(limits);
  std::int64_t now = 1'000'000;
  for (int i = 0; i < 10; ++i)
    throttle.begin(from_address("made-up" + std::to_string(i), "10.0.0.1"), now);
  ASSERT_TRUE(throttle.begin(from_address("fresh", "10.0.0.1"), now)) << "the address is held back";

  EXPECT_FALSE(throttle.begin_account("10.0.0.1", now));
  EXPECT_FALSE(throttle.begin_account("10.0.0.1", now));
  EXPECT_FALSE(throttle.begin_account("10.0.0.1", now));
  throttle.account_not_made("10.0.0.1");
  EXPECT_FALSE(throttle.begin_account("10.0.0.1", now += 1'000))
      << "the failed one gave its place back";
  EXPECT_EQ(throttle.begin_account("10.0.0.1", now), 60) << "seconds until the count is forgotten";
  EXPECT_EQ(throttle.begin_account("10.0.0.1", now + 59'001), 1);
  EXPECT_FALSE(throttle.begin_account("10.0.0.2", now)) << "another address";
  EXPECT_FALSE(throttle.begin_account("10.0.0.1", now + 60'000));
}

TEST(RefusalFolder, WritesAFewPerWindowAndTellsTheRestAsOneLineWithCounts) {
  log::RefusalFolder folder({.window_ms = 1'000, .lines_per_window = 2, .kinds = 2});
  std::int64_t now = 5'000;
  EXPECT_TRUE(folder.take("POST /a 401", now));
  EXPECT_TRUE(folder.take("POST /a 401", now));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(folder.take("POST /a 401", now + 10)) << i;
  EXPECT_FALSE(folder.take("POST /b 429", now + 20));
  EXPECT_FALSE(folder.take("GET /c 404", now + 30));
  EXPECT_FALSE(folder.take("GET /d 404", now + 40));
  EXPECT_FALSE(folder.summary(now + 999)) << "the window has not passed";
  EXPECT_FALSE(folder.take("POST /a 401", now + 1'500)) << "counted until told";
  EXPECT_EQ(folder.summary(now + 1'500),
            "7 more refused since 1970-01-01T00:00:05.000Z, not written one by one: "
            "POST /a 401 x4; POST /b 429 x1; others x2");
  EXPECT_FALSE(folder.summary(now + 5'000)) << "told once";
  // Told: the next refusal opens a window of its own.
  EXPECT_TRUE(folder.take("POST /a 401", now + 1'600));
  EXPECT_TRUE(folder.take("POST /a 401", now + 1'600));
  EXPECT_FALSE(folder.take("POST /a 401", now + 1'600));
  EXPECT_EQ(folder.summary(std::nullopt),
            "1 more refused since 1970-01-01T00:00:06.600Z, not written one by one: "
            "POST /a 401 x1")
      << "at the end, whether or not the window has passed";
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

// What a client reads off the wire: the body follows the head only where
// one is sent, and the length is the one a GET gets, also for a HEAD.
TEST(Serialize, AHeadAnswerSaysTheLengthOfItsBodyAndLeavesItOut) {
  struct Case {
    const char* method;
    int status;
    bool body_sent;
  };
  const Case cases[] = {
      {"GET", 200, true},   {"PUT", 404, true},   {"", 503, true},
      {"HEAD", 200, false}, {"HEAD", 401, false}, {"GET", 204, false},
  };
  for (const auto& c : cases) {
    http::Response response{c.status, {{"Content-Type", "application/json"}}, R"({"ok":true})"};
    const std::string wire = http::serialize(response, false, c.method);
    const std::string what = std::string(c.method) + " " + std::to_string(c.status);
    const auto head_end = wire.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << what;
    const std::string head = wire.substr(0, head_end + 4);
    EXPECT_EQ(wire.substr(head.size()), c.body_sent ? response.body : "") << what;
    EXPECT_EQ(head.find("Content-Length: 11\r\n") != std::string::npos, c.status != 204) << what;
  }
}

}  // namespace
}  // namespace task_service
