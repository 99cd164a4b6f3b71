// Clients that hold connections without finishing a request (idle, slow,
// or sending what cannot be a valid request) beside one that works: the
// working one is answered while the others are still connected.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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

constexpr std::string_view kWhoAmI = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Turned away past the limit: asked again later, and the connection is not
// kept.
void expect_turned_away(const std::string& answer, const std::string& what) {
  EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << what << ": " << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << what << ": " << answer;
}

// A service that serves `limit` connections at once.
class ConnectionLimit : public ServiceTest {
 protected:
  void SetUp() override {}
  void start_with_limit(int limit) { start({"--max-connections", std::to_string(limit)}); }
  // `count` connections, each of which has sent `bytes`.
  std::vector<std::unique_ptr<RawConnection>> open_having_sent(int count, std::string_view bytes) {
    std::vector<std::unique_ptr<RawConnection>> opened;
    for (int i = 0; i < count; ++i) {
      opened.push_back(std::make_unique<RawConnection>(service().port()));
      if (!opened.back()->send(bytes)) ADD_FAILURE() << "connection " << i << " could not send";
    }
    return opened;
  }
};

// More clients than the service takes connections, all at once, each
// asking again as soon as it has its answer, as a load generator does: the
// connections held are served throughout, the others are told to come back
// (503) rather than cut off unanswered, and a fresh client beside them gets
// an answer too.
TEST_F(ConnectionLimit, PastItTheHeldConnectionsAreServedAndNewcomersTurnedAway) {
  constexpr int kLimit = 16;
  constexpr int kClients = 40;
  constexpr int kRounds = 30;
  start_with_limit(kLimit);
  std::mutex mutex;
  std::condition_variable progress;
  int served = 0;
  int turned_away = 0;
  // A new connection that got no answer at all: what a client cannot tell
  // from a server that is down.
  int dropped = 0;
  std::vector<std::string> odd;
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      std::unique_ptr<RawConnection> connection;
      bool reused = false;
      for (int round = 0; round < kRounds; ++round) {
        if (!connection) {
          connection = std::make_unique<RawConnection>(service().port());
          reused = false;
        }
        const std::string answer =
            connection->send(kWhoAmI) ? connection->read_answer(seconds(20)) : std::string();
        const int status = status_of(answer);
        std::lock_guard lock(mutex);
        if (status == 401) {
          ++served;
          reused = true;
          progress.notify_all();
          continue;
        }
        // A kept-alive connection may be closed between requests (a client
        // asks again on a new one); a new one must be answered.
        if (status == 503) {
          ++turned_away;
          expect_turned_away(answer, "client " + std::to_string(i));
        } else if (status == 0 && !reused) {
          ++dropped;
        } else if (status != 0) {
          odd.push_back(answer.substr(0, 200));
        }
        connection.reset();
      }
    });
  }
  go = true;
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(progress.wait_for(lock, seconds(60), [&] { return served >= 2 * kLimit; }))
        << served << " answered, " << turned_away << " turned away, " << dropped << " dropped";
  }
  for (int i = 0; i < 5; ++i) {
    RawConnection fresh(service().port());
    ASSERT_TRUE(fresh.send(kWhoAmI));
    const std::string answer = fresh.read_answer(seconds(10));
    const int status = status_of(answer);
    EXPECT_TRUE(status == 401 || status == 503) << "fresh client " << i << ": " << answer;
    if (status == 503) expect_turned_away(answer, "fresh client " + std::to_string(i));
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(dropped, 0) << served << " answered, " << turned_away << " turned away";
  EXPECT_TRUE(odd.empty()) << odd.front();
  EXPECT_GE(served, kLimit * kRounds / 2) << turned_away << " turned away";
  // Once they are gone, everyone is served again.
  RawConnection after(service().port());
  ASSERT_TRUE(after.send(kWhoAmI));
  EXPECT_EQ(status_of(after.read_answer(seconds(10))), 401);
}

// A connection kept alive after its answer makes room for a newcomer once
// it has sent nothing for a while, the one quiet longest first; until then
// newcomers are turned away.
TEST_F(ConnectionLimit, AQuietKeptAliveConnectionMakesRoomForANewcomer) {
  constexpr int kLimit = 4;
  start_with_limit(kLimit);
  // Answered one after another, so that the first is the one quiet longest.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kLimit; ++i) {
    auto opened = open_having_sent(1, kWhoAmI);
    ASSERT_EQ(status_of(opened.front()->read_answer(seconds(10))), 401) << i;
    held.push_back(std::move(opened.front()));
  }
  int status = 0;
  for (int attempt = 0; attempt < 200 && status != 401; ++attempt) {
    RawConnection newcomer(service().port());
    ASSERT_TRUE(newcomer.send(kWhoAmI));
    const std::string answer = newcomer.read_answer(seconds(10));
    status = status_of(answer);
    if (status == 503) {
      expect_turned_away(answer, "newcomer " + std::to_string(attempt));
      std::this_thread::sleep_for(milliseconds(50));
    } else {
      ASSERT_EQ(status, 401) << "newcomer " << attempt << ": " << answer;
    }
  }
  EXPECT_EQ(status, 401);
  EXPECT_FALSE(held.front()->still_open()) << "the one quiet longest made room";
  EXPECT_TRUE(held.back()->still_open());
}

// A newcomer past the limit that is slow to say what it asks is told to
// come back, not kept waiting like a request being served: the place it
// takes is for turning newcomers away.
TEST_F(ConnectionLimit, ASlowNewcomerPastTheLimitIsTurnedAwayNotKept) {
  constexpr int kLimit = 2;
  start_with_limit(kLimit);
  // Held mid-request, so never quiet enough to make room.
  constexpr std::string_view kHalfAHead =
      "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const auto held = open_having_sent(kLimit, kHalfAHead);
  for (std::string_view sent : {std::string_view(), kHalfAHead}) {
    RawConnection newcomer(service().port());
    ASSERT_TRUE(newcomer.send(sent));
    const std::string answer = newcomer.read_answer(seconds(20));
    const std::string what = "having sent \"" + std::string(sent) + "\"";
    EXPECT_EQ(status_of(answer), 503) << what << ": " << answer;
    expect_turned_away(answer, what);
  }
  for (auto& connection : held) EXPECT_TRUE(connection->still_open());
}

// Past the limit the page's preflight is answered as a preflight, so that
// the call after it reads the 503 and its wait: a refused preflight fails
// in the page as if the service were down. The places are held by clients
// that keep asking, so none of them gives way.
TEST_F(ConnectionLimit, APreflightTurnedAwayLetsThePageReadTheBusyAnswer) {
  constexpr int kLimit = 2;
  start_with_limit(kLimit);
  std::atomic<bool> stop{false};
  std::atomic<int> held_answers{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < kLimit; ++i) {
    holders.emplace_back([&] {
      RawConnection held(service().port());
      for (int round = 0; round < 2000 && !stop; ++round) {
        if (!held.send(kWhoAmI) || status_of(held.read_answer(seconds(10))) != 401) return;
        ++held_answers;
        std::this_thread::sleep_for(milliseconds(50));
      }
    });
  }
  for (int i = 0; i < 400 && held_answers < 4 * kLimit; ++i)
    std::this_thread::sleep_for(milliseconds(25));
  ASSERT_GE(held_answers, 4 * kLimit) << "the holders are being served";
  struct Case {
    std::string request;
    int status;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"OPTIONS /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://vorla\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       204, "Access-Control-Allow-Methods: "},
      {"POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://vorla\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       503, "Access-Control-Expose-Headers: Retry-After"},
  };
  for (const Case& c : cases) {
    RawConnection newcomer(service().port());
    ASSERT_TRUE(newcomer.send(c.request));
    const std::string answer = newcomer.read_answer(seconds(20));
    EXPECT_EQ(status_of(answer), c.status) << c.request << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: app://vorla"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.header), std::string::npos) << answer;
  }
  stop = true;
  for (auto& holder : holders) holder.join();
}

// Clients that each hold a place past the limit, in one way, and take one
// again as soon as the service closes theirs; they stop when destroyed (or
// after two minutes at most).
class Holders {
 public:
  enum class Kind {
    // A request head a byte at a time, never finished.
    slow_head,
    // One request answered, then kept alive and silent.
    idle,
  };
  Holders(int port, Kind kind, int count)
      : thread_([this, port, kind, count] { hold(port, kind, count); }) {}
  ~Holders() {
    stop_ = true;
    thread_.join();
  }
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;

  // Every one of them has been opened (and the idle ones answered) once.
  bool all_opened(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!all_opened_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return all_opened_;
  }

 private:
  void hold(int port, Kind kind, int count) {
    std::vector<std::unique_ptr<RawConnection>> held(count);
    const auto end = std::chrono::steady_clock::now() + seconds(120);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      for (auto& connection : held) {
        if (stop_) return;
        if (connection && connection->still_open()) {
          if (kind == Kind::slow_head) connection->send("x");
          continue;
        }
        connection = std::make_unique<RawConnection>(port);
        if (kind == Kind::slow_head) {
          connection->send("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        } else if (connection->send(kWhoAmI)) {
          connection->read_answer(seconds(3));
        }
      }
      all_opened_ = true;
      // The pace of a byte and of the look at which connections were closed.
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> all_opened_{false};
  std::thread thread_;
};

// A user of the board beside clients that hold every place, as the page
// does: each round logs in, logs in with the device token, creates a task
// and asks who it is, each call on a connection of its own. Past the limit
// the service takes a place from a slow head or an idle connection for
// each of the user's calls, so every one is answered.
class UserPastTheLimit : public ConnectionLimit {
 protected:
  void expect_every_call_answered_beside(Holders::Kind kind) {
    constexpr int kLimit = 8;
    constexpr int kHolders = 12;
    constexpr int kRounds = 4;
    const std::string what = kind == Holders::Kind::slow_head ? "slow heads" : "idle connections";
    start_with_limit(kLimit);
    const json account = {{"username", "alice"}, {"password", "secret-password"}};
    const Answer registered = api().post("/api/auth/register", account);
    ASSERT_EQ(registered.status, 201) << registered.text;
    const std::string token = registered.body["token"];
    std::string device = registered.body["deviceToken"];

    const Holders holders(service().port(), kind, kHolders);
    // Every place taken before the user comes.
    ASSERT_TRUE(holders.all_opened(seconds(30))) << what;
    ApiClient user(service().port(), seconds(10));
    int answered = 0;
    std::vector<std::string> refused;
    const auto expect = [&](const std::string& call, const Answer& answer, int status) {
      if (answer.status == status) {
        ++answered;
      } else {
        refused.push_back(call + ": " + std::to_string(answer.status) + " " + answer.text);
      }
    };
    for (int round = 0; round < kRounds; ++round) {
      const auto next_round = std::chrono::steady_clock::now() + seconds(1);
      expect("log-in", user.post("/api/auth/login", account), 200);
      const Answer by_device = user.send("POST", "/api/auth/login", account.dump(), std::nullopt,
                                         {{"Vorla-Device", device}});
      expect("log-in with the device token", by_device, 200);
      if (by_device.status == 200) device = by_device.body["deviceToken"];
      expect("create",
             user.post(
                 "/api/tasks",
                 {{"id", "t" + std::to_string(round)}, {"content", "写周报"}, {"x", 1}, {"y", 2}},
                 token),
             201);
      expect("/auth/me", user.get("/api/auth/me", token), 200);
      std::this_thread::sleep_until(next_round);
    }
    EXPECT_EQ(answered, 4 * kRounds) << what << ": " << refused.size() << " refused, first "
                                     << (refused.empty() ? "" : refused.front());
  }
};

TEST_F(UserPastTheLimit, IsAnsweredBesideSlowHeads) {
  expect_every_call_answered_beside(Holders::Kind::slow_head);
}

TEST_F(UserPastTheLimit, IsAnsweredBesideIdleConnections) {
  expect_every_call_answered_beside(Holders::Kind::idle);
}

}  // namespace
}  // namespace task_service::testing
