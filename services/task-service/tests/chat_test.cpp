// The knowledge chat against a fake chat-completions server that records
// what the service sends and answers as each case needs.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

// The key sits in the environment only while the service process is being started (SetUp sets it,
// then unsets it), so the service must take it at start; later cases check that it reaches the
// fake as a Bearer header and never reaches the log.
constexpr const char* kKey = "sk-test-key-0123456789";

// One request as the fake saw it; the body is parsed with exceptions off, so a body that is not
// JSON is kept as a discarded value instead of throwing inside the handler.
struct Recorded {
  std::string path;
  std::string authorization;
  json body;
};

// A chat-completions endpoint on a free loopback port, in this process.
class FakeChatServer {
 public:
  // Binds first, then listens on a thread of its own and spins until running, so url() names a
  // port that already accepts when construction returns.
  FakeChatServer() {
    // Room for every chat the service may have in flight at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.Post(
        "/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
          std::unique_lock lock(mutex_);
          requests_.push_back({req.path, req.get_header_value("Authorization"),
                               json::parse(req.body, nullptr, false)});
          // waiting_ counts the handlers parked here; the wait ends at release() or after 30
          // seconds, so a case that never releases cannot park a handler for good.
          ++waiting_;
          released_.wait_for(lock, std::chrono::seconds(30), [this] { return !holding_; });
          --waiting_;
          // The lock is held again after the wait, so status, body and stream size are read as
          // they stand when the request is let go, not when it arrived.
          res.status = status_;
          if (streamed_bytes_ == 0) {
            res.set_content(answer_, "application/json");
            return;
          }
          // An answer without a length, sent piece by piece until the reader
          // stops taking it.
          const std::size_t total = streamed_bytes_;
          // offset is the count of bytes already written: at 0 the provider writes the 35-byte
          // opening of a reply, then 64 KiB of 'a' per call, so 64 MiB takes about 1024 pieces;
          // the JSON string is never closed, and sink.write returning false ends the stream early.
          res.set_chunked_content_provider(
              "application/json", [total](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= total) {
                  sink.done();
                  return true;
                }
                const std::string piece = offset == 0 ? R"({"choices":[{"message":{"content":")"
                                                      : std::string(64 * 1024, 'a');
                return sink.write(piece.data(), piece.size());
              });
        });
    // Loopback only, on a port the system picks, so parallel runs do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Held handlers are let go first, so stop() and join() do not wait on handlers parked in
  // wait_for.
  ~FakeChatServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
  }
  // Resets the stream size, so the next request gets this body instead of a stream.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
    streamed_bytes_ = 0;
  }
  // Leaves answer_ as it is; with a non-zero size the stream takes precedence over it.
  void stream_answer_of(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    status_ = 200;
    streamed_bytes_ = bytes;
  }
  // Requests wait for release() before they are answered.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // The flag changes under the lock, so a handler cannot check it and then miss the notify.
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }
  // Cases poll this to learn how many chats have reached the fake and are parked there.
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // The success shape choices[0].message.content = text, which the service is expected to return
  // as its reply.
  void reply_with(const std::string& text) {
    answer(200,
           json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump());
  }
  // A copy, so callers can look at it while handlers keep appending.
  std::vector<Recorded> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string answer_ = "{}";
  std::size_t streamed_bytes_ = 0;
  bool holding_ = false;
  int waiting_ = 0;
  std::condition_variable released_;
  std::vector<Recorded> requests_;
};

// Whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ChatTest : public ::testing::Test {
 protected:
  // The service is started with its chat URL on the fake; alice is registered and her token kept
  // for every case.
  void SetUp() override {
    setenv("TASK_SERVICE_CHAT_API_KEY", kKey, 1);
    service_ =
        std::make_unique<ServiceProcess>(dir_.path() / "tasks.sqlite", log_path(),
                                         std::vector<std::string>{"--chat-url", fake_.url()});
    unsetenv("TASK_SERVICE_CHAT_API_KEY");
    api_ = std::make_unique<ApiClient>(service_->port());
    auto answer =
        api().post("/api/auth/register", {{"username", "alice"}, {"password", "secret-password"}});
    ASSERT_EQ(answer.status, 201) << answer.text;
    token_ = answer.body["token"].get<std::string>();
  }

  ApiClient& api() { return *api_; }
  std::filesystem::path log_path() const { return dir_.path() / "service.log"; }

  // Declared before the service, so the fake is built first and destroyed last, and the temporary
  // directory outlives the service too.
  FakeChatServer fake_;
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<ApiClient> api_;
  std::string token_;
};

// Two tasks, one completed with priority 2: the system message must hold the day and each task as
// a checklist line, "[x]" and "(P2)" only on the completed one, and the user's message follows as
// the second of exactly two.
TEST_F(ChatTest, AnswersWithTheReplyAndSendsTheHistoryAsContext) {
  ASSERT_EQ(
      api()
          .post("/api/tasks", {{"id", "a1"}, {"content", "写周报"}, {"x", 1}, {"y", 2}}, token_)
          .status,
      201);
  ASSERT_EQ(
      api()
          .post("/api/tasks", {{"id", "a2"}, {"content", "修复登录"}, {"x", 1}, {"y", 2}}, token_)
          .status,
      201);
  ASSERT_EQ(api().put("/api/tasks/a2", {{"completed", true}, {"priority", 2}}, token_).status, 200);
  fake_.reply_with("你本周完成了**修复登录**。");

  auto answer = api().post("/api/ai/chat", {{"message", "我完成了什么？"}}, token_);
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body, json({{"reply", "你本周完成了**修复登录**。"}}));

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& sent = requests[0];
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.authorization, std::string("Bearer ") + kKey);
  EXPECT_EQ(sent.body["model"], "deepseek-chat");
  EXPECT_DOUBLE_EQ(sent.body["temperature"].get<double>(), 0.7);
  const json& messages = sent.body["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  const std::string context = messages[0]["content"].get<std::string>();
  // The day comes from the service's own calendar, not the test's clock, so both sides agree on
  // it.
  const std::string today = api().get("/api/tasks/calendar", token_).body[0]["date"];
  EXPECT_NE(context.find(today), std::string::npos) << context;
  EXPECT_NE(context.find("- [ ] 写周报"), std::string::npos) << context;
  EXPECT_NE(context.find("- [x] 修复登录 (P2)"), std::string::npos) << context;
  EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", "我完成了什么？"}}));
}

// back() is the request of this round, so each stored choice is checked against the model name it
// sends.
TEST_F(ChatTest, TheStoredModelChoiceNamesTheUpstreamModel) {
  fake_.reply_with("好的");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chatgpt", "gpt-4o-mini"},
      {"gemini", "gemini-2.0-flash"},
      {"doubao", "doubao-1.5-pro-32k"},
      {"deepseek", "deepseek-chat"},
  };
  for (const auto& [choice, model] : cases) {
    ASSERT_EQ(api().put("/api/auth/ai-model", {{"aiModel", choice}}, token_).status, 200);
    ASSERT_EQ(api().post("/api/ai/chat", {{"message", "hi"}}, token_).status, 200) << choice;
    EXPECT_EQ(fake_.requests().back().body["model"], model) << choice;
  }
}

// Each kind of upstream failure must give 502 with a string error and no reply; the last call
// shows the service still answers afterwards.
TEST_F(ChatTest, UpstreamFailuresAnswer502WithAJsonError) {
  const std::vector<std::tuple<const char*, int, std::string>> cases = {
      {"server error", 500, R"({"error":{"message":"boom"}})"},
      {"refused key", 401, R"({"error":{"message":"invalid key"}})"},
      {"not JSON", 200, "<html>gateway</html>"},
      {"no choices", 200, R"({"choices":[]})"},
      {"content not text", 200, R"({"choices":[{"message":{"content":null}}]})"},
  };
  for (const auto& [what, status, body] : cases) {
    fake_.answer(status, body);
    auto answer = api().post("/api/ai/chat", {{"message", "hi"}}, token_);
    EXPECT_EQ(answer.status, 502) << what;
    ASSERT_TRUE(answer.body.is_object()) << what << ": " << answer.text;
    EXPECT_TRUE(answer.body["error"].is_string()) << what;
    EXPECT_FALSE(answer.body.contains("reply")) << what;
  }
  EXPECT_EQ(api().get("/api/auth/me", token_).status, 200);
}

// The bound lies between the two sizes used: an 8 MiB reply with a declared length is refused and
// a 200 KiB one passes.
TEST_F(ChatTest, AnUpstreamAnswerOverTheBoundIs502) {
  fake_.answer(200,
               json{{"choices", {{{"message", {{"content", std::string(8 << 20, 'a')}}}}}}}.dump());
  auto with_length = api().post("/api/ai/chat", {{"message", "hi"}}, token_);
  EXPECT_EQ(with_length.status, 502);
  EXPECT_EQ(with_length.body["error"], "AI 服务的回答过长") << with_length.text.substr(0, 200);

  // Without a length the service can only refuse this by counting bytes as they arrive.
  fake_.stream_answer_of(64 << 20);
  auto streamed = api().post("/api/ai/chat", {{"message", "hi"}}, token_);
  EXPECT_EQ(streamed.status, 502);
  EXPECT_EQ(streamed.body["error"], "AI 服务的回答过长") << streamed.text.substr(0, 200);

  const std::string long_reply(200 << 10, 'b');
  fake_.reply_with(long_reply);
  auto fine = api().post("/api/ai/chat", {{"message", "hi"}}, token_);
  ASSERT_EQ(fine.status, 200);
  EXPECT_EQ(fine.body["reply"], long_reply);
}

// Chats wait on the outside service; only a few may, and the rest of the
// service goes on meanwhile.
TEST_F(ChatTest, ChatsBeyondTheBoundAreRefusedWhileOthersAreAnswered) {
  fake_.reply_with("稍等");
  // Every chat that reaches the fake is parked, so the count of those upstream holds still while
  // the other calls are made.
  fake_.hold();
  constexpr int kChats = 16;
  std::vector<Answer> answers(kChats);
  std::atomic<int> finished{0};
  std::vector<std::thread> chats;
  for (int i = 0; i < kChats; ++i) {
    chats.emplace_back([&, i] {
      // 40 seconds is longer than the fake's 30-second wait, so a held chat is answered before its
      // client gives up.
      ApiClient client(service_->port(), std::chrono::seconds(40));
      answers[i] =
          client.post("/api/ai/chat", {{"message", "第 " + std::to_string(i) + " 问"}}, token_);
      ++finished;
    });
  }
  // Every chat is either upstream or already answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Refused chats finish at once with 503, so every chat is counted once it is either parked at
  // the fake or finished.
  while (fake_.waiting() + finished.load() < kChats &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int in_flight = fake_.waiting();

  ApiClient other(service_->port(), std::chrono::seconds(5));
  EXPECT_EQ(other.get("/api/auth/me", token_).status, 200);
  EXPECT_EQ(
      other.post("/api/tasks", {{"id", "a1"}, {"content", "写周报"}, {"x", 1}, {"y", 2}}, token_)
          .status,
      201);
  // Unchanged means no parked chat was answered while the other calls went through.
  EXPECT_EQ(fake_.waiting(), in_flight) << "answered while the chats were still upstream";

  fake_.release();
  for (auto& chat : chats) chat.join();
  int replied = 0;
  int busy = 0;
  for (const auto& answer : answers) {
    if (answer.status == 200) {
      ++replied;
      EXPECT_EQ(answer.body["reply"], "稍等");
    } else {
      ++busy;
      EXPECT_EQ(answer.status, 503) << answer.text;
      EXPECT_EQ(answer.body["error"], "知识库对话繁忙，请稍后再试") << answer.text;
    }
  }
  // Exactly the chats that were upstream get the reply; every other one must have been refused
  // with 503.
  EXPECT_EQ(replied, in_flight);
  EXPECT_GE(replied, 1);
  EXPECT_LE(replied, 8) << "a bound well below the number of callers";
  EXPECT_EQ(replied + busy, kChats);
}

// A chat waits upstream for up to a minute; a stop signal does not wait for
// it beyond the stop's own limit, and ends the process cleanly.
TEST_F(ChatTest, SigtermDoesNotWaitForAChatUpstream) {
  fake_.reply_with("稍等");
  // The chat is kept upstream so that stop() happens while it is still waiting.
  fake_.hold();
  std::thread chat([&] {
    ApiClient client(service_->port(), std::chrono::seconds(40));
    client.post("/api/ai/chat", {{"message", "还在吗"}}, token_);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fake_.waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(fake_.waiting(), 1);
  // stop() gives a wait status, read with WIFEXITED and WEXITSTATUS; anything but a normal exit
  // with 0 fails.
  const int status = service_->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // Lets the parked handler return so the chat thread and the fake can end.
  fake_.release();
  chat.join();
}

// No token gives 401, an empty message and a broken JSON body give 400, and none of them may be
// recorded by the fake.
TEST_F(ChatTest, RefusedCallsNeverReachUpstream) {
  fake_.reply_with("不该出现");
  EXPECT_EQ(api().post("/api/ai/chat", {{"message", "hi"}}).status, 401);
  EXPECT_EQ(api().post("/api/ai/chat", {{"message", ""}}, token_).status, 400);
  EXPECT_EQ(api().send("POST", "/api/ai/chat", "{", token_).status, 400);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ChatTest, TheKeyNeverReachesTheLog) {
  fake_.reply_with("ok");
  ASSERT_EQ(api().post("/api/ai/chat", {{"message", "hi"}}, token_).status, 200);
  fake_.answer(500, "{}");
  // A success and an upstream failure both go through the service's logging before the log is
  // read.
  ASSERT_EQ(api().post("/api/ai/chat", {{"message", "hi"}}, token_).status, 502);
  // The process has ended before its log file is read.
  service_->stop();
  const std::string log = read_all(log_path());
  EXPECT_NE(log.find("knowledge chat via"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

// Nothing answers on the chat URL, so the chat must fail with 502 and its own error text rather
// than hang.
TEST(ChatSetup, AnUnreachableEndpointAnswers502) {
  TempDir dir;
  // Port 1 is privileged, so nothing of ours listens there.
  ServiceProcess service(dir.path() / "tasks.sqlite", dir.path() / "log",
                         {"--chat-url", "http://127.0.0.1:1/v1/chat/completions"});
  ApiClient api(service.port());
  auto reg = api.post("/api/auth/register", {{"username", "bob"}, {"password", "secret-password"}});
  auto answer = api.post("/api/ai/chat", {{"message", "hi"}}, reg.body["token"].get<std::string>());
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body["error"], "无法连接 AI 服务");
}

// Wrong scheme, no scheme and no host: each must make the service refuse to start, seen as the
// ServiceProcess constructor throwing.
TEST(ChatSetup, AChatUrlThatIsNotHttpIsRefusedAtStart) {
  TempDir dir;
  for (const char* url :
       {"ftp://example.com/v1", "example.com/v1/chat/completions", "http:///v1"}) {
    EXPECT_THROW(
        ServiceProcess(dir.path() / "tasks.sqlite", dir.path() / "log", {"--chat-url", url}),
        std::runtime_error)
        << url;
  }
}

}  // namespace
}  // namespace task_service::testing
