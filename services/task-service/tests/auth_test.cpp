// Accounts and sessions: register, log in, the session check, settings and
// the chat model.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

// Builds the JSON body that register and log-in take, with both strings passed as given, so the
// tests that pad or change case reach the service unaltered.
json credentials(const std::string& username, const std::string& password) {
  return {{"username", username}, {"password", password}};
}

// Returns an empty string when the answer lacks the header, so callers test with empty() or find()
// rather than handling a missing key.
std::string header_of(const Answer& answer, const std::string& name) {
  auto it = answer.headers.find(name);
  return it == answer.headers.end() ? std::string() : it->second;
}

TEST_F(ServiceTest, RegisterAnswersUserAndToken) {
  auto answer = api().post("/api/auth/register", credentials("alice", "secret1"));
  ASSERT_EQ(answer.status, 201) << answer.text;
  EXPECT_EQ(answer.body["user"]["username"], "alice");
  EXPECT_EQ(answer.body["user"]["aiModel"], "deepseek");
  EXPECT_TRUE(answer.body["user"].contains("id"));
  const auto token = answer.body["token"].get<std::string>();
  // The message's 128 bits match 32 hex characters, so any token shorter than 32 characters fails
  // here.
  EXPECT_GE(token.size(), 32u) << "at least 128 random bits";

  auto me = api().get("/api/auth/me", token);
  ASSERT_EQ(me.status, 200) << me.text;
  // Compares the whole user object, so /me must answer the same id, name and model that
  // registration gave.
  EXPECT_EQ(me.body["user"], answer.body["user"]);
}

TEST_F(ServiceTest, RegisterWithTakenNameIs409AndKeepsTheFirstPassword) {
  register_user("alice", "first-password");
  auto again = api().post("/api/auth/register", credentials("alice", "second-password"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "用户名已存在");
  // The refused second registration must not have replaced the stored password: the first still
  // logs in and the second is refused.
  EXPECT_EQ(api().post("/api/auth/login", credentials("alice", "first-password")).status, 200);
  EXPECT_EQ(api().post("/api/auth/login", credentials("alice", "second-password")).status, 401);
}

TEST_F(ServiceTest, LoginGivesAFreshTokenBesideTheOldOne) {
  const auto registered = register_user("alice", "secret1");
  auto login = api().post("/api/auth/login", credentials("alice", "secret1"));
  ASSERT_EQ(login.status, 200) << login.text;
  EXPECT_EQ(login.body["user"]["username"], "alice");
  const auto token = login.body["token"].get<std::string>();
  EXPECT_NE(token, registered);
  EXPECT_EQ(api().get("/api/auth/me", token).status, 200);
  // Both tokens pass /me, so a log-in adds a session and ends none.
  EXPECT_EQ(api().get("/api/auth/me", registered).status, 200) << "log-in elsewhere keeps sessions";
}

TEST_F(ServiceTest, LoginRefusesWrongPasswordAndUnknownNameAlike) {
  register_user("alice", "secret1");
  // A wrong password, a changed case, a trailing space and an unknown name must all get the same
  // 401 and the same error text, so the answer never tells whether a name exists.
  for (const auto& [username, password] : std::vector<std::pair<std::string, std::string>>{
           {"alice", "secret2"}, {"alice", "Secret1"}, {"alice", "secret1 "}, {"bob", "secret1"}}) {
    auto answer = api().post("/api/auth/login", credentials(username, password));
    EXPECT_EQ(answer.status, 401) << username << " / '" << password << "'";
    EXPECT_EQ(answer.body["error"], "用户名或密码错误");
    EXPECT_FALSE(answer.body.contains("token"));
  }
}

TEST_F(ServiceTest, PasswordIsTakenExactlyAsTyped) {
  register_user("  spaced  ", "  pass word  ");
  EXPECT_EQ(api().post("/api/auth/login", credentials("  spaced  ", "  pass word  ")).status, 200);
  EXPECT_EQ(api().post("/api/auth/login", credentials("  spaced  ", "pass word")).status, 401);
}

TEST_F(ServiceTest, MeWithoutAValidTokenIs401) {
  const auto token = register_user("alice");
  // Each case is a full Authorization value or none: a bare token and a non-Bearer scheme must
  // fail even with the real token, and 64 'a' characters are well formed but match no session.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"no header", std::nullopt},       {"empty bearer", "Bearer "},
      {"not hex", "Bearer not-a-token"}, {"unknown token", "Bearer " + std::string(64, 'a')},
      {"token without scheme", token},   {"other scheme", "Basic " + token},
  };
  for (const auto& [name, header] : cases) {
    httplib::Headers headers;
    if (header) headers.emplace("Authorization", *header);
    // Sends no body and no session token, so the hand-built header is the only credential.
    auto answer = api().send("GET", "/api/auth/me", "", std::nullopt, headers);
    EXPECT_EQ(answer.status, 401) << name;
    EXPECT_TRUE(answer.body.is_object() && answer.body["error"].is_string()) << name;
  }
}

TEST_F(ServiceTest, SettingsAreEmptyUntilSetThenHoldTheStoredOpacity) {
  const auto token = register_user("alice");
  auto me = api().get("/api/auth/me", token);
  ASSERT_EQ(me.status, 200);
  // Before any PUT the settings are an empty object, not null and not filled with defaults.
  EXPECT_EQ(me.body["settings"], json::object()) << "the page lays its defaults under this";

  auto put = api().put("/api/auth/settings", {{"opacity", 0.75}}, token);
  EXPECT_EQ(put.status, 200) << put.text;
  EXPECT_DOUBLE_EQ(api().get("/api/auth/me", token).body["settings"]["opacity"].get<double>(),
                   0.75);

  // Both 0.5 and 1.0 must be accepted; since 1.0 is written last, the read below expects 1.
  for (double edge : {0.5, 1.0}) {
    EXPECT_EQ(api().put("/api/auth/settings", {{"opacity", edge}}, token).status, 200) << edge;
  }
  EXPECT_DOUBLE_EQ(api().get("/api/auth/me", token).body["settings"]["opacity"].get<double>(), 1);
}

TEST_F(ServiceTest, AiModelTakesEachKnownValue) {
  const auto token = register_user("alice");
  for (const char* model : {"chatgpt", "gemini", "doubao", "deepseek"}) {
    auto put = api().put("/api/auth/ai-model", {{"aiModel", model}}, token);
    EXPECT_EQ(put.status, 200) << model << " " << put.text;
    EXPECT_EQ(api().get("/api/auth/me", token).body["user"]["aiModel"], model);
  }
  // An unknown value gets 400 and keeps the stored model, which after the loop is the last value
  // set.
  auto bad = api().put("/api/auth/ai-model", {{"aiModel", "gpt-4"}}, token);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(api().get("/api/auth/me", token).body["user"]["aiModel"], "deepseek");
  // The log-in answer carries the stored choice too.
  api().put("/api/auth/ai-model", {{"aiModel", "gemini"}}, token);
  // The status is not checked, so a failed log-in shows up as a missing aiModel in the comparison
  // below.
  auto login = api().post("/api/auth/login", credentials("alice", "secret-password"));
  EXPECT_EQ(login.body["user"]["aiModel"], "gemini");
}

TEST_F(ServiceTest, AccountCallsNeedAToken) {
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, json>>{
           {"PUT", "/api/auth/settings", {{"opacity", 0.8}}},
           {"PUT", "/api/auth/ai-model", {{"aiModel", "gemini"}}},
           {"POST", "/api/ai/chat", {{"message", "hi"}}}}) {
    // Each call goes out with its body as raw JSON text and no session token.
    auto answer = api().send(method, path, body.dump(), std::nullopt);
    EXPECT_EQ(answer.status, 401) << method << " " << path;
  }
}

TEST_F(ServiceTest, ChatSaysClearlyThatItIsNotConfigured) {
  const auto token = register_user("alice");
  auto answer = api().post("/api/ai/chat", {{"message", "上周完成了什么？"}}, token);
  // Chat answers 503 with a fixed error text while it is not configured, even with a valid
  // session.
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body["error"], "知识库对话尚未配置");
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so an absent
// -wal or -shm file adds nothing to the scan.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ServiceTest, DatabaseHoldsNeitherPasswordsNorTokens) {
  const std::string password = "a-very-distinct-password-4711";
  const auto token = register_user("alice", password);
  auto login = api().post("/api/auth/login", credentials("alice", password));
  const auto second = login.body["token"].get<std::string>();
  const auto cookie = header_of(login, "Set-Cookie");
  // The device value is the 64 characters after the cookie's first '='; the size check below stops
  // a short cookie from making the searches meaningless.
  const auto device = cookie.substr(cookie.find('=') + 1, 64);
  ASSERT_EQ(device.size(), 64u) << cookie;
  restart();  // flushes the WAL into the main file as well
  std::string stored;
  // Joins the main file, the write-ahead log and the shared-memory file, so a secret left in any
  // of them is found.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    stored += read_all(db_path().string() + suffix);
  }
  ASSERT_NE(stored.find("alice"), std::string::npos) << "the scan reads the right files";
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_EQ(stored.find(second), std::string::npos);
  EXPECT_EQ(stored.find(device), std::string::npos);
  // The stored hash must be in the argon2id encoded form.
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos) << "memory-hard hash";

  // The log beside the database must hold neither the password nor any token.
  const auto log = read_all(db_path().parent_path() / "service.log");
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(device), std::string::npos);
}

}  // namespace
}  // namespace task_service::testing

namespace task_service::testing {
namespace {

TEST_F(ServiceTest, RepeatedFailedLoginsForANameAre429EvenWithTheRightPassword) {
  register_user("alice", "secret1");
  register_user("bob", "secret2");
  // Five wrong passwords for alice, each one still a plain 401.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(
        api().post("/api/auth/login", credentials("alice", "guess" + std::to_string(i))).status,
        401)
        << i;
  }
  // After those five, even the right password gets 429 with a Retry-After of 1 to 300 seconds;
  // stoi throws on a non-numeric value, which fails the test.
  for (const char* password : {"guess-again", "secret1"}) {
    auto refused = api().post("/api/auth/login", credentials("alice", password));
    EXPECT_EQ(refused.status, 429) << password;
    EXPECT_TRUE(refused.body["error"].is_string()) << refused.text;
    EXPECT_FALSE(refused.body.contains("token"));
    const std::string retry = header_of(refused, "Retry-After");
    ASSERT_FALSE(retry.empty());
    EXPECT_GT(std::stoi(retry), 0);
    EXPECT_LE(std::stoi(retry), 300);
  }
  // Another name from the same address is not held up by alice's.
  EXPECT_EQ(api().post("/api/auth/login", credentials("bob", "secret2")).status, 200);
}

TEST_F(ServiceTest, ASuccessfulLoginClearsTheNamesFailures) {
  register_user("alice", "secret1");
  // Each round makes four failures and then a success; if a success did not clear the count, the
  // second round would reach five failures and its log-in would be refused.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(api().post("/api/auth/login", credentials("alice", "wrong")).status, 401);
    }
    EXPECT_EQ(api().post("/api/auth/login", credentials("alice", "secret1")).status, 200) << round;
  }
}

// The name=value part of the device cookie an account answer sets.
std::string device_cookie(const Answer& answer) {
  // Keeps only a Set-Cookie that begins with the device prefix and cuts it at the first ';' to
  // drop the attributes; without a ';' the whole value is kept.
  const std::string set = header_of(answer, "Set-Cookie");
  return set.rfind("vorla_device_", 0) == 0 ? set.substr(0, set.find(';')) : std::string();
}

// How a client shows the device token of its last log-in: one that keeps
// cookies sends the cookie back; the board's page, whose calls go cross-site
// where that cookie is not sent, keeps the token from the answer's body and
// shows it in a header.
enum class Road { cookie, header };

// Gives the parameter's name both to the generated test names and to gtest's printing, which finds
// PrintTo by argument-dependent lookup.
const char* name_of(Road road) { return road == Road::cookie ? "Cookie" : "Header"; }
std::string road_name(const ::testing::TestParamInfo<Road>& info) { return name_of(info.param); }
void PrintTo(Road road, std::ostream* out) { *out << name_of(road); }

// What the client keeps of an account answer for its next log-in: the
// cookie's name=value, or the body's token.
std::string kept_device(const Answer& answer, Road road) {
  if (road == Road::cookie) return device_cookie(answer);
  // Yields an empty string when the body has no deviceToken.
  return answer.body.value("deviceToken", std::string());
}

Answer log_in(ApiClient& client, const std::string& username, const std::string& password,
              Road road = Road::cookie, const std::string& device = {}) {
  // With no device, no header is sent at all; on the cookie road the device sits after an
  // unrelated cookie, so the service must pick it out of a list.
  httplib::Headers headers;
  if (!device.empty()) {
    if (road == Road::cookie) {
      headers.emplace("Cookie", "theme=dark; " + device);
    } else {
      headers.emplace("Vorla-Device", device);
    }
  }
  return client.send("POST", "/api/auth/login", credentials(username, password).dump(),
                     std::nullopt, headers);
}

TEST_F(ServiceTest, AccountAnswersCarryTheDeviceTokenInTheBodyAndAsTheCookie) {
  const auto registered = api().post("/api/auth/register", credentials("owner", "right-one"));
  ASSERT_EQ(registered.status, 201) << registered.text;
  const auto login = log_in(api(), "owner", "right-one");
  ASSERT_EQ(login.status, 200) << login.text;
  // Registration and log-in must both give a 64-character token and a cookie named by the prefix
  // and the user id, whose value is that same token.
  for (const Answer* answer : {&registered, &login}) {
    const std::string token = answer->body.value("deviceToken", std::string());
    EXPECT_EQ(token.size(), 64u) << answer->text;
    EXPECT_EQ(
        device_cookie(*answer),
        "vorla_device_" + std::to_string(answer->body["user"]["id"].get<int>()) + "=" + token);
  }
  EXPECT_NE(registered.body["deviceToken"], login.body["deviceToken"]);
}

// Parameterized fixture, so each device test runs once per road.
class DeviceRoadTest : public ServiceTest, public ::testing::WithParamInterface<Road> {};

// Every local client has the same address. A guesser beside the owner tries
// the owner's name and then names in bulk; the owner, whose client keeps
// the device token from its last log-in, gets in all along.
TEST_P(DeviceRoadTest, TheOwnersDeviceGetsInWhileAnotherLocalClientGuesses) {
  const Road road = GetParam();
  const auto registered = api().post("/api/auth/register", credentials("owner", "right-one"));
  ASSERT_EQ(registered.status, 201) << registered.text;
  std::string device = kept_device(registered, road);
  ASSERT_FALSE(device.empty()) << header_of(registered, "Set-Cookie") << " " << registered.text;
  // The device cookie must be HttpOnly.
  EXPECT_NE(header_of(registered, "Set-Cookie").find("HttpOnly"), std::string::npos);

  // Keeps every device token the owner was given, in order. owner_logs_in shows the latest one,
  // requires a 200 and a new token, and appends it; an ASSERT inside the lambda only leaves the
  // lambda, which is why the loop below checks HasFatalFailure.
  std::vector<std::string> devices{device};
  const auto owner_logs_in = [&](const std::string& when) {
    auto answer = log_in(api(), "owner", "right-one", road, device);
    ASSERT_EQ(answer.status, 200) << when << ": " << answer.text;
    device = kept_device(answer, road);
    ASSERT_FALSE(device.empty()) << when;
    EXPECT_NE(device, devices.back()) << when << ": a fresh device token at each log-in";
    devices.push_back(device);
  };
  owner_logs_in("before the guesses");

  // A second client on the same port, so it shares the owner's local address.
  ApiClient guesser(service().port());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log_in(guesser, "owner", "guess" + std::to_string(i)).status, 401) << i;
  }
  // Without a device token of the account, the right password now waits.
  for (const std::string& shown : {std::string(), devices.front(), std::string(64, 'a')}) {
    auto refused = log_in(guesser, "owner", "right-one", road, shown);
    EXPECT_EQ(refused.status, 429) << (shown.empty() ? "none shown" : shown);
    const std::string wait = header_of(refused, "Retry-After");
    ASSERT_FALSE(wait.empty());
    // The error text must contain the same number of seconds as Retry-After.
    EXPECT_NE(refused.body["error"].get<std::string>().find("请 " + wait + " 秒后再试"),
              std::string::npos)
        << refused.text;
    EXPECT_FALSE(refused.body.contains("token"));
  }
  // One short of the address's free failures.
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(log_in(guesser, "made-up" + std::to_string(i), "guess").status, 401) << i;
  }
  owner_logs_in("after the guesses");

  // Names in bulk go on beside the owner's log-ins, and are slowed.
  std::vector<int> bulk;
  std::atomic<bool> guessing{true};
  // Only this thread writes bulk, and it is read after join; guessing is atomic because the main
  // thread polls it.
  std::thread more([&] {
    for (int i = 14; i < 24; ++i) {
      bulk.push_back(log_in(guesser, "made-up" + std::to_string(i), "guess").status);
    }
    guessing = false;
  });
  // The owner logs in at least three times and keeps going until the bulk guessing ends, so some
  // log-ins overlap it.
  for (int round = 0; guessing || round < 3; ++round) {
    owner_logs_in("round " + std::to_string(round) + " beside the guesser");
    if (HasFatalFailure()) break;
  }
  more.join();
  EXPECT_EQ(bulk.front(), 401) << "the address's last free failure";
  // Of the ten bulk calls at least seven must be refused with 429.
  EXPECT_GE(std::count(bulk.begin(), bulk.end(), 429), 7) << "the bulk is slowed";
}

// Clients on this machine without the owner's device token flood the
// log-in lane, with registrations of the owner's taken name and log-ins of
// made-up names that show a made-up token; the owner's client is answered
// all along, also after a restart of the service.
TEST_P(DeviceRoadTest, AFloodOfLogInsAndRegistrationsDoesNotCrowdOutTheOwnersDevice) {
  const Road road = GetParam();
  const auto registered = api().post("/api/auth/register", credentials("owner", "right-one"));
  ASSERT_EQ(registered.status, 201) << registered.text;
  std::string device = kept_device(registered, road);
  // The device token from before the restart must still be honoured afterwards.
  restart();

  // Even threads re-register the taken owner name; odd threads log in with new names and a made-up
  // device header. busy counts the 503 answers, meaning the lane was full.
  constexpr int kFlooders = 96;
  std::atomic<bool> flooding{true};
  std::atomic<int> busy{0};
  std::atomic<int> sent{0};
  std::vector<std::thread> flooders;
  for (int t = 0; t < kFlooders; ++t) {
    flooders.emplace_back([&, t] {
      ApiClient client(service().port());
      for (int i = 0; flooding; ++i) {
        const auto answer =
            t % 2 == 0 ? client.post("/api/auth/register", credentials("owner", "guess"))
                       : log_in(client, "made-up" + std::to_string(t) + "-" + std::to_string(i),
                                "guess", Road::header, std::string(64, 'a'));
        ++sent;
        if (answer.status == 503) ++busy;
      }
    });
  }
  // Until the lane has been full a while.
  for (int i = 0; i < 500 && busy < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<int> owner;
  // Ten owner log-ins during the flood, each showing the token from the last 200, and all ten must
  // be 200.
  for (int i = 0; i < 10; ++i) {
    auto answer = log_in(api(), "owner", "right-one", road, device);
    owner.push_back(answer.status);
    if (answer.status == 200) device = kept_device(answer, road);
  }
  flooding = false;
  for (auto& flooder : flooders) flooder.join();
  // Checked after the join, so the busy count covers the whole flood.
  EXPECT_GE(busy, 50) << "the flood filled the lane (" << sent << " sent)";
  EXPECT_EQ(owner, std::vector<int>(10, 200));
}

// Runs every DeviceRoadTest once with the cookie and once with the header, naming the runs through
// road_name.
INSTANTIATE_TEST_SUITE_P(Roads, DeviceRoadTest, ::testing::Values(Road::cookie, Road::header),
                         road_name);

// A taken name is refused just as a wrong password is, so registering is
// one more way of trying names and counts the same.
TEST_F(ServiceTest, RegistrationsOfATakenNameCountLikeFailedLogIns) {
  const auto registered = api().post("/api/auth/register", credentials("owner", "right-one"));
  ASSERT_EQ(registered.status, 201) << registered.text;
  const std::string device = kept_device(registered, Road::header);

  ApiClient guesser(service().port());
  // Five registrations of the taken name from a second local client, each refused with 409.
  for (int i = 0; i < 5; ++i) {
    auto taken =
        guesser.post("/api/auth/register", credentials("owner", "guess-" + std::to_string(i)));
    EXPECT_EQ(taken.status, 409) << i << " " << taken.text;
  }
  // The sixth is 429, and so is a log-in to that name from the same client; the owner with its
  // device token still gets 200.
  auto refused = guesser.post("/api/auth/register", credentials("owner", "guess-again"));
  EXPECT_EQ(refused.status, 429) << refused.text;
  EXPECT_FALSE(header_of(refused, "Retry-After").empty());
  EXPECT_EQ(log_in(guesser, "owner", "right-one").status, 429) << "the name waits for log-ins too";
  EXPECT_EQ(log_in(api(), "owner", "right-one", Road::header, device).status, 200)
      << "the owner's device is not held up";
}

// Registration speaks for itself when it is held back; a new name is not
// held back by a local client's failed log-ins, only by the accounts its
// address made before.
TEST_F(ServiceTest, RegistrationIsHeldBackInItsOwnWordsAndNotByFailedLogIns) {
  const auto registered = api().post("/api/auth/register", credentials("owner", "right-one"));
  ASSERT_EQ(registered.status, 201) << registered.text;
  ApiClient guesser(service().port());
  // Twenty failed log-ins under new names, enough to hold this address back from log-ins.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(log_in(guesser, "made-up" + std::to_string(i), "guess").status, 401) << i;
  }
  ASSERT_EQ(log_in(guesser, "owner", "right-one").status, 429) << "the address is held back";

  // Checks that a Retry-After is present and returns the error text, so callers can compare the
  // registration wording.
  const auto registration_wait = [](const Answer& answer) {
    const std::string wait = header_of(answer, "Retry-After");
    EXPECT_FALSE(wait.empty()) << answer.text;
    return answer.body.value("error", std::string());
  };
  // A taken name still waits like a failed log-in, but its text uses the registration wording.
  auto taken = api().post("/api/auth/register", credentials("owner", "another-one"));
  EXPECT_EQ(taken.status, 429) << "a taken name still waits: " << taken.text;
  EXPECT_EQ(registration_wait(taken).rfind("注册过于频繁，请 ", 0), 0u) << taken.text;

  // The owner made one account; nine more, then the address waits.
  for (int i = 0; i < 9; ++i) {
    auto fresh =
        api().post("/api/auth/register", credentials("new" + std::to_string(i), "secret1"));
    ASSERT_EQ(fresh.status, 201) << i << " " << fresh.text;
  }
  auto refused = api().post("/api/auth/register", credentials("one-too-many", "secret1"));
  EXPECT_EQ(refused.status, 429) << refused.text;
  EXPECT_EQ(registration_wait(refused), "注册过于频繁，请 60 分钟后再试");
}

// A flood of refused calls writes a few lines and then counts the rest:
// every refusal is told, in far fewer lines than there were calls.
TEST_F(ServiceTest, AFloodOfRefusalsIsCountedInTheLogRatherThanWrittenLineByLine) {
  register_user("owner", "right-one");
  // Four clients making 100 calls each, 400 in all: even calls log in under new names, odd calls
  // register the taken owner name.
  constexpr int kClients = 4;
  constexpr int kCallsEach = 100;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      ApiClient client(service().port());
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        if (i % 2 == 0) {
          client.post("/api/auth/login", credentials("made-up" + n, "guess"));
        } else {
          client.post("/api/auth/register", credentials("owner", "guess" + n));
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  // The service is stopped, and must exit with 0, before its log is read.
  ASSERT_EQ(service().stop(), 0);

  const std::string log = read_all(db_path().parent_path() / "service.log");
  std::size_t lines = 0;
  std::size_t one_by_one = 0;
  std::size_t counted = 0;
  std::istringstream in(log);
  // access matches a line that records a single refused call, ending in its status; count matches
  // summaries such as "... 429 x37", which add their number, and a line may hold several.
  const std::regex access(R"( INFO POST /api/auth/(login|register) (401|409|429)$)");
  const std::regex count(R"(POST /api/auth/(login|register) (401|409|429) x(\d+))");
  for (std::string line; std::getline(in, line);) {
    ++lines;
    if (std::regex_search(line, access)) ++one_by_one;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), count);
         it != std::sregex_iterator(); ++it) {
      counted += std::stoul((*it)[3]);
    }
  }
  // Single lines plus summed counts must equal the 400 calls, and there must be fewer than 100
  // lines.
  EXPECT_EQ(one_by_one + counted, std::size_t{kClients * kCallsEach}) << log;
  EXPECT_LT(lines, std::size_t{kClients * kCallsEach / 4}) << log;
}

TEST_F(ServiceTest, ManyFailedLoginsFromOneAddressAre429ForEveryName) {
  const auto token = register_user("carol", "secret3");
  // Each name fails only once, so only the address's count can stop them.
  // Four at a time, as a guesser would.
  std::vector<int> statuses(20);
  std::vector<std::thread> guessers;
  for (int t = 0; t < 4; ++t) {
    guessers.emplace_back([&, t] {
      ApiClient client(service().port());
      for (int i = t; i < 20; i += 4) {
        statuses[i] =
            client.post("/api/auth/login", credentials("nobody" + std::to_string(i), "x")).status;
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(statuses[i], 401) << i;
  // The right password for a real account is refused now, since only the address's count can cause
  // it.
  auto refused = api().post("/api/auth/login", credentials("carol", "secret3"));
  EXPECT_EQ(refused.status, 429) << refused.text;
  EXPECT_FALSE(header_of(refused, "Retry-After").empty());
  // A taken name is held back with them, since it answers as a wrong
  // password does; a new name and calls with a session are not.
  auto taken = api().post("/api/auth/register", credentials("carol", "secret4"));
  EXPECT_EQ(taken.status, 429) << taken.text;
  EXPECT_EQ(api().post("/api/auth/register", credentials("dave", "secret4")).status, 201);
  EXPECT_EQ(api().get("/api/auth/me", token).status, 200);
}

}  // namespace
}  // namespace task_service::testing
