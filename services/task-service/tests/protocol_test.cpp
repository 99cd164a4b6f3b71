// The protocol's edges: refused input, unknown paths, the body limit, CORS
// and the start-up line.
#include <sys/wait.h>

#include <regex>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

// One refused call: a label printed on failure, the request's method, path and body, and the
// status the service must answer with.
struct BadCall {
  const char* what;
  std::string method;
  std::string path;
  std::string body;
  int status;
};

TEST_F(ServiceTest, RefusedInputAnswersAJsonError) {
  const auto token = register_user("alice");
  // Task t1 exists so that the PUT cases below address an existing task.
  ASSERT_EQ(create_task(token, "t1").status, 201);
  // Grouped by what is wrong: body shape, missing fields, wrong types, ranges, date keys, then
  // routing. Only the routing group expects 404 instead of 400, and PATCH is answered the same way
  // as an unknown path.
  const std::vector<BadCall> calls = {
      // bodies that are not a JSON object
      {"malformed JSON", "POST", "/api/tasks", R"({"id": "a",)", 400},
      {"empty body", "POST", "/api/tasks", "", 400},
      {"array body", "PUT", "/api/tasks/t1", R"([{"x": 1}])", 400},
      {"text body", "PUT", "/api/auth/settings", R"("0.8")", 400},
      {"malformed login", "POST", "/api/auth/login", "username=alice", 400},
      // missing fields
      {"create without id", "POST", "/api/tasks", R"({"content":"a","x":1,"y":2})", 400},
      {"create without content", "POST", "/api/tasks", R"({"id":"n","x":1,"y":2})", 400},
      {"create without y", "POST", "/api/tasks", R"({"id":"n","content":"a","x":1})", 400},
      {"register without password", "POST", "/api/auth/register", R"({"username":"x"})", 400},
      {"register with empty name", "POST", "/api/auth/register",
       R"({"username":"","password":"secret1"})", 400},
      {"settings without opacity", "PUT", "/api/auth/settings", "{}", 400},
      {"model without aiModel", "PUT", "/api/auth/ai-model", "{}", 400},
      {"chat without message", "POST", "/api/ai/chat", "{}", 400},
      // wrong types
      {"id a number", "POST", "/api/tasks", R"({"id":5,"content":"a","x":1,"y":2})", 400},
      {"content a number", "POST", "/api/tasks", R"({"id":"n","content":5,"x":1,"y":2})", 400},
      {"x a text", "POST", "/api/tasks", R"({"id":"n","content":"a","x":"1","y":2})", 400},
      {"id with a slash", "POST", "/api/tasks", R"({"id":"a/b","content":"a","x":1,"y":2})", 400},
      {"id empty", "POST", "/api/tasks", R"({"id":"","content":"a","x":1,"y":2})", 400},
      {"completed a text", "PUT", "/api/tasks/t1", R"({"completed":"true"})", 400},
      {"completed a number", "PUT", "/api/tasks/t1", R"({"completed":1})", 400},
      {"x null", "PUT", "/api/tasks/t1", R"({"x":null})", 400},
      {"content null", "PUT", "/api/tasks/t1", R"({"content":null})", 400},
      {"priority 0", "PUT", "/api/tasks/t1", R"({"priority":0})", 400},
      {"priority 6", "PUT", "/api/tasks/t1", R"({"priority":6})", 400},
      {"priority 2.5", "PUT", "/api/tasks/t1", R"({"priority":2.5})", 400},
      {"priority a text", "PUT", "/api/tasks/t1", R"({"priority":"3"})", 400},
      {"steps a text", "PUT", "/api/tasks/t1", R"({"steps":"step"})", 400},
      {"steps with a number", "PUT", "/api/tasks/t1", R"({"steps":["a",1]})", 400},
      {"analysis a list", "PUT", "/api/tasks/t1", R"({"analysis":["a"]})", 400},
      {"password a number", "POST", "/api/auth/login", R"({"username":"alice","password":1})", 400},
      // values out of range
      {"opacity below 0.5", "PUT", "/api/auth/settings", R"({"opacity":0.49})", 400},
      {"opacity above 1", "PUT", "/api/auth/settings", R"({"opacity":1.01})", 400},
      {"opacity a text", "PUT", "/api/auth/settings", R"({"opacity":"0.8"})", 400},
      {"opacity null", "PUT", "/api/auth/settings", R"({"opacity":null})", 400},
      {"unknown model", "PUT", "/api/auth/ai-model", R"({"aiModel":"claude"})", 400},
      {"model in capitals", "PUT", "/api/auth/ai-model", R"({"aiModel":"DeepSeek"})", 400},
      {"model a number", "PUT", "/api/auth/ai-model", R"({"aiModel":1})", 400},
      // date keys
      {"month 13", "GET", "/api/tasks/date/2026-13-01", "", 400},
      {"30 February", "GET", "/api/tasks/date/2026-02-30", "", 400},
      {"29 February of a common year", "GET", "/api/tasks/date/2025-02-29", "", 400},
      {"no hyphens", "GET", "/api/tasks/date/20261216", "", 400},
      {"no leading zeros", "GET", "/api/tasks/date/2026-1-5", "", 400},
      {"words", "GET", "/api/tasks/date/today", "", 400},
      {"trailing text", "GET", "/api/tasks/date/2026-12-16x", "", 400},
      // unknown paths and methods
      {"unknown path", "GET", "/api/nothing", "", 404},
      {"outside /api", "GET", "/tasks/calendar", "", 404},
      {"root", "GET", "/", "", 404},
      {"list without a day", "GET", "/api/tasks", "", 404},
      {"empty date key", "GET", "/api/tasks/date/", "", 404},
      {"nested task path", "PUT", "/api/tasks/t1/extra", "{}", 404},
      {"PATCH", "PATCH", "/api/tasks/t1", "{}", 404},
  };
  // EXPECT on the status lets one wrong case report without hiding the rest. A body that is not an
  // object stops the test, because the error lookup after it needs an object.
  for (const auto& call : calls) {
    auto answer = api().send(call.method, call.path, call.body, token);
    EXPECT_EQ(answer.status, call.status) << call.what << ": " << answer.text;
    ASSERT_TRUE(answer.body.is_object()) << call.what << ": " << answer.text;
    EXPECT_TRUE(answer.body["error"].is_string() &&
                !answer.body["error"].get<std::string>().empty())
        << call.what;
  }
  // Nothing of that reached the task.
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  // The calendar's first entry gives the day t1 was filed under. That day's list must still hold
  // only t1, with the content and x that create_task gave it and no priority, so none of the
  // refused PUTs partly applied.
  auto listed = api().get("/api/tasks/date/" + today, token);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["content"], "写周报");
  EXPECT_EQ(listed.body[0]["priority"], nullptr);
  EXPECT_EQ(listed.body[0]["x"], 10);
}

// After a 413 the service must still accept a large but allowed task and keep answering other
// calls.
TEST_F(ServiceTest, OversizedBodyIs413AndTheServerCarriesOn) {
  const auto token = register_user("alice");
  // 2 << 20 pads the content to 2,097,152 bytes, so the body is just over 2 MiB.
  const std::string huge =
      R"({"id":"big","content":")" + std::string(2 << 20, 'a') + R"(","x":1,"y":2})";
  auto answer = api().send("POST", "/api/tasks", huge, token);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body["error"], "请求体过大");

  // 200 << 10 is 204,800 bytes. Together with the 413 above, this places the body limit between
  // about 200 KiB and 2 MiB.
  const std::string large = std::string(200 << 10, 'b');
  // A separate client on a new connection, so the check does not depend on what became of the
  // connection that carried the oversized upload.
  ApiClient fresh(service().port());
  auto ok =
      fresh.post("/api/tasks", {{"id", "large"}, {"content", large}, {"x", 1}, {"y", 2}}, token);
  EXPECT_EQ(ok.status, 201) << "a long task text is still fine";
  EXPECT_EQ(fresh.get("/api/auth/me", token).status, 200);
}

// A page of another site may send text/plain or form bodies without a
// preflight; the service takes bodies only as JSON.
TEST_F(ServiceTest, BodiesThatAreNotDeclaredJsonAre415) {
  const auto token = register_user("alice");
  // Body for the register call at the end. It is also used to log in, to prove that the refused
  // register made no account.
  const std::string account = R"({"username":"mallory","password":"secret-password"})";
  struct Case {
    const char* type;
    bool accepted;
  };
  // Only application/json counts, with parameters and in any letter case. Look-alike types with a
  // json prefix or suffix are refused.
  const std::vector<Case> types = {
      {"text/plain", false},
      {"text/plain;charset=UTF-8", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"application/jsonp", false},
      {"application/json-patch+json", false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
  };
  // created counts the 201s and sets the next id. Refused cases reuse the same id, so if one of
  // them had made a task, the next accepted create would clash. Traced: six refusals try t1, then
  // the three JSON types make t1, t2 and t3, so created ends at 3.
  int created = 0;
  for (const auto& c : types) {
    const std::string id = "t" + std::to_string(created + 1);
    auto answer =
        api().send("POST", "/api/tasks", R"({"id":")" + id + R"(","content":"a","x":1,"y":2})",
                   token, {{"Content-Type", c.type}});
    EXPECT_EQ(answer.status, c.accepted ? 201 : 415) << c.type << ": " << answer.text;
    // A refusal must carry an error text; accepted answers are not checked for one.
    EXPECT_TRUE(answer.body["error"].is_string() || c.accepted) << c.type;
    if (answer.status == 201) ++created;
  }
  // A form-style register from an allowed origin is refused with 415, yet it still gets
  // Access-Control-Allow-Origin.
  auto registered =
      api().send("POST", "/api/auth/register", account, std::nullopt,
                 {{"Content-Type", "text/plain"}, {"Origin", "http://127.0.0.1:5173"}});
  EXPECT_EQ(registered.status, 415);
  EXPECT_EQ(registered.headers.count("Access-Control-Allow-Origin"), 1u) << "the page can read why";
  EXPECT_EQ(api().post("/api/auth/login", json::parse(account)).status, 401) << "no account made";

  // No Content-Type at all.
  RawConnection raw(service().port());
  // Written by hand because ApiClient::send always adds a Content-Type to a PUT. Content-Length 18
  // is the byte length of {"completed":true}.
  ASSERT_TRUE(raw.send("PUT /api/tasks/t1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                       token + "\r\nContent-Length: 18\r\n\r\n{\"completed\":true}"));
  EXPECT_EQ(status_of(raw.read_answer(std::chrono::seconds(5))), 415);

  // Calls without a body need no type: the page sends one anyway.
  EXPECT_EQ(api().send("GET", "/api/auth/me", "", token, {}).status, 200);
  EXPECT_EQ(created, 3);
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  EXPECT_EQ(api().get("/api/tasks/date/" + today, token).body.size(), 3u);
  EXPECT_EQ(api().del("/api/tasks/t1", token).status, 200);
}

TEST_F(ServiceTest, CorsAllowsThePagesOriginsOnly) {
  const auto token = register_user("alice");
  const std::vector<std::pair<std::string, bool>> origins = {
      {"http://127.0.0.1:5173", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1", true},
      {"app://localhost", true},
      {"app://vorla", true},
      {"http://example.com", false},
      {"http://127.0.0.1.evil.com", false},
      {"http://localhost.evil.com:80", false},
      {"https://localhost:8080", false},
      {"null", false},
      {"http://localhost:80/x", false},
  };
  for (const auto& [origin, allowed] : origins) {
    // A preflight is answered 204 whatever the origin; a refused origin differs only in getting no
    // Allow-Origin header.
    auto preflight = api().send("OPTIONS", "/api/tasks/abc", "", std::nullopt,
                                {{"Origin", origin},
                                 {"Access-Control-Request-Method", "PUT"},
                                 {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.status, 204) << origin;
    // A missing header reads as empty text, so a refused origin is checked as equal to "".
    auto header = [&](const Answer& a, const char* name) {
      auto it = a.headers.find(name);
      return it == a.headers.end() ? std::string() : it->second;
    };
    if (allowed) {
      // The allowed origin is echoed back exactly, not replaced by a wildcard.
      EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), origin);
      EXPECT_NE(header(preflight, "Access-Control-Allow-Methods").find("DELETE"),
                std::string::npos);
      for (const char* name : {"Authorization", "Vorla-Device"}) {
        EXPECT_NE(header(preflight, "Access-Control-Allow-Headers").find(name), std::string::npos)
            << name;
      }
    } else {
      EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "") << origin;
    }
    // Real answers, errors included, carry the header so the page can read
    // the error text.
    for (const auto& [path, status] :
         std::vector<std::pair<std::string, int>>{{"/api/auth/me", 401}, {"/api/nothing", 404}}) {
      // No session is sent, so /api/auth/me answers 401. Both error answers must still carry the
      // header for allowed origins.
      auto answer = api().send("GET", path, "", std::nullopt, {{"Origin", origin}});
      EXPECT_EQ(answer.status, status);
      EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), allowed ? origin : "")
          << origin << " " << path;
    }
  }
  // Even the answer to an oversized body carries the header for an allowed origin.
  auto big = api().send("POST", "/api/tasks", std::string(2 << 20, ' '), token,
                        {{"Origin", "app://localhost"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.headers.count("Access-Control-Allow-Origin"), 1u);
}

// A HEAD is answered with the head its GET gets and no body, so that on a
// kept-alive connection the next answer starts right after that head.
TEST_F(ServiceTest, AHeadIsAnsweredWithTheHeadOfItsGetAndNoBody) {
  const auto token = register_user("alice");
  ASSERT_EQ(create_task(token, "t1").status, 201);
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  struct Case {
    const char* what;
    std::string target;
    std::string headers;
    int status;
  };
  // Each header line ends in CRLF, so it fits between the request line and the closing blank line.
  const std::string authorised = "Authorization: Bearer " + token + "\r\n";
  const std::vector<Case> cases = {
      {"no session", "/api/auth/me", "", 401},
      {"a session", "/api/auth/me", authorised, 200},
      {"a day's list", "/api/tasks/date/" + today, authorised, 200},
      {"the calendar", "/api/tasks/calendar", authorised, 200},
      {"a bad day key", "/api/tasks/date/today", authorised, 400},
      {"an unknown path", "/api/nothing", "", 404},
      {"the page's origin", "/api/auth/me", "Origin: app://vorla\r\n", 401},
  };
  for (const auto& c : cases) {
    const auto request = [&](const char* method) {
      return std::string(method) + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
             "\r\n";
    };
    RawConnection connection(service().port());
    // Three requests pipelined on one connection: HEAD, GET, HEAD. If a HEAD answer carried a
    // body, the GET's answer would not start where the reads below expect it.
    ASSERT_TRUE(connection.send(request("HEAD") + request("GET") + request("HEAD")));
    // read_head takes bytes only up to the blank line and leaves the rest buffered in the
    // connection.
    const std::string head = connection.read_head(std::chrono::seconds(10));
    EXPECT_EQ(status_of(head), c.status) << c.what << ": " << head;
    const std::string get = connection.read_answer(std::chrono::seconds(10));
    // The GET's answer begins with the very same head, so HEAD reports the GET's status,
    // Content-Length and other headers unchanged.
    EXPECT_EQ(get.substr(0, head.size()), head) << c.what;
    EXPECT_GT(get.size(), head.size()) << c.what << ": the GET has its body";
    EXPECT_EQ(connection.read_head(std::chrono::seconds(10)), head) << c.what;
    // Within 100 ms nothing follows the second HEAD's head, so no body was sent after it.
    EXPECT_EQ(connection.read_some(4096, std::chrono::milliseconds(100)), "")
        << c.what << ": nothing after the last head";
  }
  // An answer the service gives before any route, to a HEAD whose framing
  // is refused: its head, then the end of the connection.
  RawConnection refused(service().port());
  ASSERT_TRUE(
      refused.send("HEAD /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n"));
  const std::string head = refused.read_head(std::chrono::seconds(10));
  EXPECT_EQ(status_of(head), 400) << head;
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  // read_some returns empty text both on close and on the 10 s timeout.
  EXPECT_EQ(refused.read_some(4096, std::chrono::seconds(10)), "") << "no body after the head";
}

TEST_F(ServiceTest, PrintsExactlyTheListeningLine) {
  // The line must match exactly, and the port may not be 0 or start with a zero.
  EXPECT_TRUE(std::regex_match(service().listening_line(),
                               std::regex(R"(listening on http://127\.0\.0\.1:[1-9][0-9]*)")));
  // A wait status of 0 means the process exited with code 0 rather than being killed by the
  // signal.
  EXPECT_EQ(service().stop(), 0) << "SIGTERM ends cleanly";
}

// A stop signal sent the moment the line appears (before the accept loop
// runs) must still end the process.
TEST(TaskServiceStart, StopsOnSigtermRightAfterTheListeningLine) {
  TempDir dir;
  // The constructor returns as soon as the line is read, so stop sends SIGTERM at once. Sixteen
  // rounds give that race several chances to show.
  for (int i = 0; i < 16; ++i) {
    ServiceProcess service(dir.path() / "t.sqlite", dir.path() / "service.log");
    EXPECT_EQ(service.stop(), 0) << "round " << i;
  }
}

// Start-up failures end the process without the listening line.
TEST(TaskServiceStart, RefusesBadArguments) {
  TempDir dir;
  const auto db = (dir.path() / "t.sqlite").string();
  // The cases are port 0 without --db, an unknown zone, a path-like zone, a port above 65535, a
  // bad value for --verbose, max-connections of 0, 100001 and -5, and a database inside a folder
  // that does not exist.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},
      {"--db", db, "--time-zone", "Nowhere/Atlantis"},
      {"--db", db, "--time-zone", "../../etc/passwd"},
      {"--db", db, "--port", "70000"},
      {"--db", db, "--verbose", "yes"},
      {"--db", db, "--max-connections", "0"},
      {"--db", db, "--max-connections", "100001"},
      {"--db", db, "--max-connections", "-5"},
      {"--db", (dir.path() / "missing-folder" / "t.sqlite").string()},
  };
  for (const auto& args : cases) {
    std::string command = std::string(TASK_SERVICE_BINARY) + " --host 127.0.0.1";
    // Each argument is single-quoted so the shell passes it as one word. stderr is dropped so that
    // only stdout is compared.
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    std::string out;
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    // The process must exit with a non-zero code; ending by a signal also fails this check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << command;
    // Empty stdout means no listening line was printed.
    EXPECT_EQ(out, "") << command;
  }
}

}  // namespace
}  // namespace task_service::testing
