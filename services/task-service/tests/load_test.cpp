// Clients that hold connections without finishing a request (idle, slow,
// or sending what cannot be a valid request) beside one that works: the
// working one is answered while the others are still connected.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(ServiceTest, IdleAndSlowConnectionsDoNotHoldUpOthers) {
  const auto token = register_user("alice");
  std::vector<std::unique_ptr<RawConnection>> held;
  // Opened in the order of the server's time-outs, shortest last, so that
  // all are still there when the active client calls.
  // Half a request head.
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<RawConnection>(service().port()));
    ASSERT_TRUE(held.back()->send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  // Half a body.
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<RawConnection>(service().port()));
    ASSERT_TRUE(held.back()->send(
        "PUT /api/tasks/t1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 100\r\n\r\n{\"x\":"));
  }
  // Kept alive after one answer, as a browser tab leaves them.
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<RawConnection>(service().port()));
    ASSERT_TRUE(held.back()->send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(status_of(held.back()->read_answer(seconds(10))), 401) << "kept-alive " << i;
  }
  // Connected and silent.
  for (int i = 0; i < 64; ++i) held.push_back(std::make_unique<RawConnection>(service().port()));

  // Generous bounds: each call has seconds, not a latency budget; a server
  // that gives its workers to the connections above does not answer at all
  // until those time out.
  ApiClient active(service().port(), seconds(4));
  EXPECT_EQ(
      active.post("/api/tasks", {{"id", "t1"}, {"content", "写周报"}, {"x", 1}, {"y", 2}}, token)
          .status,
      201);
  EXPECT_EQ(active.get("/api/tasks/calendar", token).status, 200);
  // They were answered while every held connection was still there.
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(held[i]->still_open()) << i;

  // Password hashing has workers of its own, and ordinary calls go on.
  EXPECT_EQ(
      active.post("/api/auth/register", {{"username", "bob"}, {"password", "secret-password"}})
          .status,
      201);
  EXPECT_EQ(active.put("/api/tasks/t1", {{"completed", true}}, token).status, 200);
}

// What cannot become a valid request is answered when that is known,
// before any body arrives, and the connection closes.
TEST_F(ServiceTest, RequestsThatCannotBeValidAreAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const std::string start =
      "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"negative length", start + "Content-Length: -1\r\n\r\n", 400},
      {"length not a number", start + "Content-Length: 12abc\r\n\r\n", 400},
      {"two lengths", start + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"length beyond any number", start + "Content-Length: 99999999999999999999999\r\n\r\n", 413},
      {"a declared 200 MB body", start + "Content-Length: 200000000\r\n\r\n{\"id\":", 413},
      {"the same, waiting for 100 Continue",
       start + "Content-Length: 200000000\r\nExpect: 100-continue\r\n\r\n", 413},
      {"length and chunks at once",
       start + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"an unknown coding", start + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"a chunk size that is not hex", start + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"a chunk over the body limit",
       start + "Transfer-Encoding: chunked\r\n\r\n200000\r\n{\"id\":", 413},
  };
  for (const auto& c : cases) {
    RawConnection connection(service().port());
    ASSERT_TRUE(connection.send(c.head)) << c.what;
    const std::string answer = connection.read_answer(seconds(5));
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer;
    EXPECT_NE(answer.find("\"error\""), std::string::npos) << c.what << ": " << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << ": " << answer;
  }
  // A PATCH (or any call) without a body is a whole request: answered, and
  // the connection stays usable.
  RawConnection connection(service().port());
  ASSERT_TRUE(connection.send("PATCH /api/tasks/t1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(connection.read_answer(seconds(5))), 404);
  ASSERT_TRUE(connection.send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(connection.read_answer(seconds(5))), 401);
}

// Bodies arrive in as many pieces as the network makes of them; a client
// that asks first gets "100 Continue" and then sends its body.
TEST_F(ServiceTest, ABodyInPiecesIsReadWhole) {
  const auto token = register_user("alice");
  const std::string body =
      R"({"id":"p1","content":")" + std::string(300 << 10, 'a') + R"(","x":1,"y":2})";
  const std::string head =
      "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer " +
      token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  {
    RawConnection connection(service().port());
    ASSERT_TRUE(connection.send(head + "\r\n" + body.substr(0, 1000)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(connection.send(body.substr(1000, 100000)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(connection.send(body.substr(101000)));
    const std::string answer = connection.read_answer(seconds(10));
    EXPECT_EQ(status_of(answer), 201) << answer.substr(0, 300);
  }
  {
    RawConnection connection(service().port());
    ASSERT_TRUE(connection.send(head + "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(status_of(connection.read_answer(seconds(10))), 100);
    std::string second = body;
    second.replace(second.find("p1"), 2, "p2");
    ASSERT_TRUE(connection.send(second));
    const std::string answer = connection.read_answer(seconds(10));
    EXPECT_EQ(status_of(answer), 201) << answer.substr(0, 300);
    // Nothing more than the one answer: the worker's own "100 Continue" is
    // not sent a second time.
    ASSERT_TRUE(connection.send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(status_of(connection.read_answer(seconds(10))), 401);
  }
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  EXPECT_EQ(api().get("/api/tasks/date/" + today, token).body.size(), 2u);
}

// The body limit holds for chunked bodies too, counted on the body itself.
TEST_F(ServiceTest, AChunkedBodyOverTheLimitIs413) {
  const auto token = register_user("alice");
  auto send_chunked = [&](const std::string& body) {
    RawConnection connection(service().port());
    std::string request =
        "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nAuthorization: Bearer " +
        token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      const std::string piece = body.substr(at, kChunk);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      request += size + piece + "\r\n";
    }
    request += "0\r\n\r\n";
    connection.send(request);
    return connection.read_answer(seconds(10));
  };
  const auto task = [](std::size_t content_bytes) {
    return R"({"id":"c)" + std::to_string(content_bytes) + R"(","content":")" +
           std::string(content_bytes, 'a') + R"(","x":1,"y":2})";
  };
  const std::string over = send_chunked(task(1 << 20));
  EXPECT_EQ(status_of(over), 413) << over.substr(0, 200);
  EXPECT_NE(over.find("请求体过大"), std::string::npos) << over.substr(0, 300);
  const std::string under = send_chunked(task(200 << 10));
  EXPECT_EQ(status_of(under), 201) << under.substr(0, 300);
}

}  // namespace
}  // namespace task_service::testing
