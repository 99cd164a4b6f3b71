// How requests are carried, beside what they ask: the order of one
// account's writes over several connections, stopping with calls in flight,
// a client that ends its side early, slow and absent readers, the head limit.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string today_of(ApiClient& api, const std::string& token) {
  const auto calendar = api.get("/api/tasks/calendar", token);
  return calendar.body.empty() ? std::string() : calendar.body[0]["date"].get<std::string>();
}

std::string put_request(const std::string& token, const std::string& id, const json& body) {
  const std::string text = body.dump();
  return "PUT /api/tasks/" + id +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

std::string create_request(const std::string& token, const std::string& id) {
  const std::string text = json{{"id", id}, {"content", "写周报"}, {"x", 1}, {"y", 2}}.dump();
  return "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// A fast drag: each pointer move is sent 2 ms after the one before, on the
// next of the page's six kept-alive connections, without waiting for the
// answers of the others. The stored position is the last move's.
TEST_F(ServiceTest, EveryDragOfOneCardStoresItsLastMove) {
  const auto token = register_user("alice");
  ASSERT_EQ(create_task(token, "card").status, 201);
  constexpr int kConnections = 6;
  constexpr int kMoves = 120;
  constexpr int kDrags = 20;
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawConnection>(service().port()));
  }
  const auto today = today_of(api(), token);
  int wrong = 0;
  for (int drag = 0; drag < kDrags; ++drag) {
    std::vector<bool> waiting(kConnections, false);
    const int base = drag * 1000;
    for (int move = 0; move < kMoves; ++move) {
      RawConnection& connection = *connections[move % kConnections];
      if (waiting[move % kConnections]) {
        ASSERT_EQ(status_of(connection.read_answer(seconds(20))), 200) << "drag " << drag;
      }
      ASSERT_TRUE(connection.send(put_request(token, "card", {{"x", base + move}, {"y", move}})));
      waiting[move % kConnections] = true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    for (int i = 0; i < kConnections; ++i) {
      if (waiting[i]) {
        ASSERT_EQ(status_of(connections[i]->read_answer(seconds(20))), 200);
      }
    }
    const auto listed = api().get("/api/tasks/date/" + today, token);
    ASSERT_EQ(listed.body.size(), 1u);
    if (listed.body[0]["x"] != base + kMoves - 1) {
      ++wrong;
      ADD_FAILURE() << "drag " << drag << " stored x " << listed.body[0]["x"];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Stopping while many clients write: whatever was stored was answered, and
// whatever was answered is stored.
TEST_F(ServiceTest, SigtermAnswersEveryWriteItStored) {
  const auto token = register_user("alice");
  constexpr int kWriters = 24;
  std::mutex mutex;
  std::condition_variable progress;
  std::set<std::string> answered;
  std::vector<std::thread> writers;
  std::atomic<bool> done{false};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      ApiClient client(service().port());
      for (int n = 0; !done; ++n) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(n);
        const auto answer = client.post(
            "/api/tasks", {{"id", id}, {"content", "写周报"}, {"x", 1}, {"y", 2}}, token);
        if (answer.status != 201) break;
        std::lock_guard lock(mutex);
        answered.insert(id);
        progress.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        progress.wait_for(lock, seconds(30), [&] { return answered.size() >= 3 * kWriters; }));
  }
  const int status = service().stop();
  done = true;
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  restart();
  std::set<std::string> stored;
  for (const auto& record : api().get("/api/tasks/date/" + today_of(api(), token), token).body) {
    stored.insert(record["id"].get<std::string>());
  }
  std::vector<std::string> unanswered;
  for (const auto& id : stored) {
    if (!answered.count(id)) unanswered.push_back(id);
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " stored creations got no answer, e.g. "
                                  << unanswered.front();
  for (const auto& id : answered) EXPECT_TRUE(stored.count(id)) << id << " was answered 201";
}

// Two whole requests, then the client ends its side: both are answered.
TEST_F(ServiceTest, RequestsSentBeforeAHalfCloseAreAllAnswered) {
  const auto token = register_user("alice");
  RawConnection connection(service().port());
  ASSERT_TRUE(connection.send(create_request(token, "first") + create_request(token, "second")));
  connection.close_sending();
  EXPECT_EQ(status_of(connection.read_answer(seconds(10))), 201);
  EXPECT_EQ(status_of(connection.read_answer(seconds(10))), 201);
  const auto listed = api().get("/api/tasks/date/" + today_of(api(), token), token);
  ASSERT_EQ(listed.body.size(), 2u) << listed.text.substr(0, 200);
  EXPECT_EQ(listed.body[1]["id"], "second");
}

// A day of `tasks` tasks of nearly 1 MiB each; its list is about that many
// MiB.
std::string large_day(ApiClient& api, const std::string& token, int tasks) {
  for (int i = 0; i < tasks; ++i) {
    const auto answer = api.post("/api/tasks",
                                 {{"id", "big" + std::to_string(i)},
                                  {"content", std::string(1000 * 1000, 'a')},
                                  {"x", 1},
                                  {"y", 2}},
                                 token);
    if (answer.status != 201) ADD_FAILURE() << "creation " << i << ": " << answer.status;
  }
  return "GET /api/tasks/date/" + today_of(api, token) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

std::size_t content_length_of(const std::string& head) {
  const auto at = head.find("Content-Length: ");
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

// A reader that keeps taking the answer at a steady rate gets all of it,
// however long that takes in all.
TEST_F(ServiceTest, ASlowReaderGetsTheWholeOfALargeAnswer) {
  const auto token = register_user("alice");
  const std::string request = large_day(api(), token, 14);
  RawConnection reader(service().port(), 64 * 1024);
  ASSERT_TRUE(reader.send(request));
  const std::string head = reader.read_head(seconds(20));
  ASSERT_EQ(status_of(head), 200) << head;
  const std::size_t length = content_length_of(head);
  ASSERT_GT(length, 13'000'000u);
  // 64 KiB each 1/16 s: 1 MiB/s.
  std::size_t received = 0;
  auto next = std::chrono::steady_clock::now();
  while (received < length) {
    next += milliseconds(62);
    std::this_thread::sleep_until(next);
    const std::string piece =
        reader.read_some(std::min<std::size_t>(64 * 1024, length - received), seconds(15));
    if (piece.empty()) break;
    received += piece.size();
  }
  EXPECT_EQ(received, length);
}

// Answers that their clients do not take are held only up to a bound; past
// it a read is refused, to be asked again, and the answers taken are whole.
TEST_F(ServiceTest, AnswersNobodyTakesAreBoundedAndReadsPastTheBoundAre503) {
  const auto token = register_user("alice");
  const std::string request = large_day(api(), token, 12);
  constexpr int kIdleReaders = 30;
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < kIdleReaders; ++i) {
    readers.push_back(std::make_unique<RawConnection>(service().port(), 64 * 1024));
    ASSERT_TRUE(readers.back()->send(request));
  }
  int refused = 0;
  int taken = 0;
  for (auto& reader : readers) {
    const std::string head = reader->read_head(seconds(30));
    const int status = status_of(head);
    EXPECT_TRUE(status == 200 || status == 503) << head;
    if (status == 503) {
      ++refused;
      EXPECT_NE(head.find("Retry-After"), std::string::npos) << head;
    }
    if (status == 200) ++taken;
  }
  EXPECT_GE(refused, 1) << taken << " answers of " << kIdleReaders << " held at once";
  readers.clear();
  // Once those are gone, the day is served again.
  RawConnection reader(service().port());
  ASSERT_TRUE(reader.send(request));
  const std::string answer = reader.read_answer(seconds(30));
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 300);
  EXPECT_GT(answer.size(), 12'000'000u);
}

// One limit for the head, 16 KiB from the request line to the empty line,
// whether one line or many pass it.
TEST_F(ServiceTest, AHeadOverSixteenKibIs431HoweverItIsSpread) {
  const std::string start = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // A head of exactly `size` bytes: `lines` header lines of about equal
  // length, then the empty line.
  const auto head_of = [&](std::size_t size, int lines) {
    std::string head = start;
    const std::size_t room = size - start.size() - 2;
    for (int i = 0; i < lines; ++i) {
      const std::string name = "X-Pad-" + std::to_string(i) + ": ";
      const std::size_t share = i + 1 < lines ? room / lines : room - (head.size() - start.size());
      head += name + std::string(share - name.size() - 2, 'p') + "\r\n";
    }
    return head + "\r\n";
  };
  struct Case {
    const char* what;
    std::size_t size;
    int lines;
    int status;
  };
  const std::vector<Case> cases = {
      {"one 9 KiB line", 9 * 1024 + 200, 1, 401},
      {"15 KiB in 15 lines", 15 * 1024, 15, 401},
      {"exactly 16 KiB in one line", 16 * 1024, 1, 401},
      {"exactly 16 KiB in 40 lines", 16 * 1024, 40, 401},
      {"one byte more in one line", 16 * 1024 + 1, 1, 431},
      {"one byte more in 40 lines", 16 * 1024 + 1, 40, 431},
      {"17 KiB in 17 lines", 17 * 1024, 17, 431},
      {"20 KiB in one line", 20 * 1024, 1, 431},
      {"23 KiB in 23 lines", 23 * 1024, 23, 431},
  };
  for (const auto& c : cases) {
    const std::string head = head_of(c.size, c.lines);
    ASSERT_EQ(head.size(), c.size) << c.what;
    RawConnection connection(service().port());
    ASSERT_TRUE(connection.send(head)) << c.what;
    const std::string answer = connection.read_answer(seconds(10));
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    if (c.status == 431) {
      EXPECT_NE(answer.find("请求头过大"), std::string::npos) << c.what << ": " << answer;
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace task_service::testing
