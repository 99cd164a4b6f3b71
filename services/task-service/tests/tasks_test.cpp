// Tasks: creation and filing by day, the day lists, updates, deletion, the
// calendar, and the wall between accounts.
#include <chrono>
#include <regex>
#include <thread>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

// Milliseconds since the Unix epoch from the system clock, the same scale as a parsed created_at
// stamp, so a creation can be placed between a reading taken before it and one taken after it.
long long epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A task record as the service should answer it, with overrides.
json task(json overrides = json::object()) {
  // The defaults match what create_task sends by default (id t1, content, x 10, y 20), with the
  // record open and the three optional fields null. The update below replaces whole top-level
  // keys, so task({{"x", 12.5}}) differs from the default only in x.
  json record = {{"id", "t1"}, {"content", "写周报"}, {"completed", false}, {"x", 10.0},
                 {"y", 20.0},  {"priority", nullptr}, {"steps", nullptr},   {"analysis", nullptr}};
  record.update(overrides);
  return record;
}

// created_at differs on every run, so it is dropped before records are compared whole; the record
// is taken by value, so the caller's copy keeps it.
json without_created_at(json record) {
  record.erase("created_at");
  return record;
}

// Two zones 26 hours apart, so their date keys always differ.
constexpr const char* kEastZone = "Pacific/Kiritimati";  // UTC+14
// The Etc zones reverse the usual sign: Etc/GMT+12 is twelve hours behind UTC.
constexpr const char* kWestZone = "Etc/GMT+12";          // UTC-12

TEST_F(ServiceTest, CreateStoresTheTaskOpenAndFiledUnderTodayOfTheServiceZone) {
  // The zone flag must take effect before any task is created, since it decides the day a task is
  // filed under.
  restart({"--time-zone", kEastZone});
  const auto token = register_user("alice");
  const long long before = epoch_ms();
  auto created = create_task(token, "t1", "写周报", 10, 20);
  const long long after = epoch_ms();
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(without_created_at(created.body), task());

  const auto day = day_key_in_zone(kEastZone, before);
  // If midnight in that zone fell between the two readings, the expected day is unknown, so the
  // test stops instead of reporting a false failure.
  ASSERT_EQ(day, day_key_in_zone(kEastZone, after)) << "ran across midnight; run again";
  auto listed = api().get("/api/tasks/date/" + day, token);
  ASSERT_EQ(listed.status, 200) << listed.text;
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(without_created_at(listed.body[0]), task());

  // ISO 8601 UTC with milliseconds, naming the moment of creation.
  const auto created_at = listed.body[0]["created_at"].get<std::string>();
  std::smatch m;
  // The stamp is split into fields by hand. timegm reads the fields as UTC, and the three
  // millisecond digits are added after scaling. For example, 2026-01-02T03:04:05.678Z gives
  // timegm(...) * 1000 + 678.
  ASSERT_TRUE(std::regex_match(
      created_at, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z)")))
      << created_at;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  const long long stamp = static_cast<long long>(timegm(&tm)) * 1000 + std::stoi(m[7]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The answer to the creation and the later listing carry the same stamp string.
  EXPECT_EQ(created.body["created_at"], created_at);
}

TEST_F(ServiceTest, TheServiceZoneDecidesTheDayAndTheCalendarCountsPerDay) {
  // The token registered here is used after both restarts, so this test also needs accounts and
  // tasks to survive a restart.
  restart({"--time-zone", kEastZone});
  const auto token = register_user("alice");
  ASSERT_EQ(create_task(token, "east1").status, 201);
  ASSERT_EQ(create_task(token, "east2").status, 201);
  const auto east_day = day_key_in_zone(kEastZone, epoch_ms());

  restart({"--time-zone", kWestZone});
  ASSERT_EQ(create_task(token, "west1").status, 201);
  const auto west_day = day_key_in_zone(kWestZone, epoch_ms());
  // The west zone's date is always one or two days earlier than the east zone's, so the calendar
  // below lists west_day first. That shows the calendar is in ascending date order, with one count
  // per filed day.
  ASSERT_NE(east_day, west_day);

  auto west = api().get("/api/tasks/date/" + west_day, token);
  ASSERT_EQ(west.body.size(), 1u);
  EXPECT_EQ(west.body[0]["id"], "west1");
  EXPECT_EQ(api().get("/api/tasks/date/" + east_day, token).body.size(), 2u);

  auto calendar = api().get("/api/tasks/calendar", token);
  ASSERT_EQ(calendar.status, 200) << calendar.text;
  EXPECT_EQ(calendar.body, json::parse(R"([{"date":")" + west_day + R"(","count":1},{"date":")" +
                                       east_day + R"(","count":2}])"));
}

TEST_F(ServiceTest, DayListKeepsCreationOrderAndIncludesCompletedTasks) {
  const auto token = register_user("alice");
  // The ids are deliberately not in alphabetical order, so a list sorted by id would fail. zz, at
  // index 2, is the one completed.
  const std::vector<std::string> ids = {"m9", "a1", "zz", "b2", "c0"};
  for (const auto& id : ids) ASSERT_EQ(create_task(token, id, "task " + id).status, 201);
  ASSERT_EQ(api().put("/api/tasks/zz", {{"completed", true}}, token).status, 200);
  // Moving the first task must not move it to the end of the day's list.
  ASSERT_EQ(api().put("/api/tasks/m9", {{"x", 400}}, token).status, 200) << "edits keep order";

  // Only one day holds tasks, so the calendar's first entry is today in the service zone.
  const auto day = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  auto listed = api().get("/api/tasks/date/" + day, token);
  ASSERT_EQ(listed.status, 200);
  std::vector<std::string> order;
  for (const auto& record : listed.body) order.push_back(record["id"]);
  EXPECT_EQ(order, ids);
  EXPECT_EQ(listed.body[2]["completed"], true);
}

TEST_F(ServiceTest, EmptyDayAndEmptyCalendarAreEmptyLists) {
  const auto token = register_user("alice");
  // A day with no tasks is still 200 with an empty array, not 404.
  auto day = api().get("/api/tasks/date/2001-01-01", token);
  EXPECT_EQ(day.status, 200);
  EXPECT_EQ(day.body, json::array());
  auto calendar = api().get("/api/tasks/calendar", token);
  EXPECT_EQ(calendar.status, 200);
  EXPECT_EQ(calendar.body, json::array());
}

TEST_F(ServiceTest, DuplicateIdIs409ForTheSameUserOnly) {
  const auto alice = register_user("alice");
  const auto bob = register_user("bob");
  ASSERT_EQ(create_task(alice, "same", "first").status, 201);
  auto again = create_task(alice, "same", "second");
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.body["error"].is_string());
  EXPECT_EQ(create_task(bob, "same", "bob's own").status, 201) << "ids are per account";

  const auto today = api().get("/api/tasks/calendar", alice).body[0]["date"].get<std::string>();
  auto listed = api().get("/api/tasks/date/" + today, alice);
  // The refused duplicate did not overwrite the first task, and bob's task is not in alice's list.
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["content"], "first");
}

TEST_F(ServiceTest, CreateWithADayFilesTheTaskUnderThatDay) {
  const auto token = register_user("alice");
  auto created = api().post(
      "/api/tasks",
      {{"id", "late"}, {"content", "写于昨夜"}, {"x", 1}, {"y", 2}, {"day", "2026-12-16"}}, token);
  ASSERT_EQ(created.status, 201) << created.text;
  auto listed = api().get("/api/tasks/date/2026-12-16", token);
  ASSERT_EQ(listed.body.size(), 1u) << listed.text;
  EXPECT_EQ(listed.body[0]["content"], "写于昨夜");

  // A day that is no date key is refused, and nothing is filed.
  for (const json& day : {json("2026-13-01"), json("yesterday"), json(20261216)}) {
    auto refused = api().post(
        "/api/tasks", {{"id", "bad"}, {"content", "x"}, {"x", 1}, {"y", 2}, {"day", day}}, token);
    EXPECT_EQ(refused.status, 400) << day.dump();
  }
  EXPECT_EQ(api().get("/api/tasks/calendar", token).body.size(), 1u);
}

TEST_F(ServiceTest, UpdateChangesOnlyTheKeysSentAndNullClears) {
  const auto token = register_user("alice");
  ASSERT_EQ(create_task(token, "t1").status, 201);
  // Each step's body and the whole record expected after it.
  const std::vector<std::pair<json, json>> steps = {
      {json::object(), task()},
      {{{"content", "写月报"}}, task({{"content", "写月报"}})},
      {{{"completed", true}}, task({{"content", "写月报"}, {"completed", true}})},
      {{{"x", 12.5}, {"y", -3}},
       task({{"content", "写月报"}, {"completed", true}, {"x", 12.5}, {"y", -3.0}})},
      {{{"priority", 2}, {"steps", {"列提纲", "写正文"}}, {"analysis", "半小时"}},
       task({{"content", "写月报"},
             {"completed", true},
             {"x", 12.5},
             {"y", -3.0},
             {"priority", 2},
             {"steps", {"列提纲", "写正文"}},
             {"analysis", "半小时"}})},
      {{{"steps", json::array()}, {"completed", false}},
       task({{"content", "写月报"},
             {"x", 12.5},
             {"y", -3.0},
             {"priority", 2},
             {"steps", json::array()},
             {"analysis", "半小时"}})},
      {{{"priority", nullptr}, {"id", "other"}, {"created_at", "2000-01-01T00:00:00.000Z"}},
       task({{"content", "写月报"},
             {"x", 12.5},
             {"y", -3.0},
             {"steps", json::array()},
             {"analysis", "半小时"}})},
      {{{"steps", nullptr}, {"analysis", nullptr}},
       task({{"content", "写月报"}, {"x", 12.5}, {"y", -3.0}})},
  };
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  // The stamp is captured once, so every step can check that updates never change it.
  const auto created_at = api().get("/api/tasks/date/" + today, token).body[0]["created_at"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [body, expected] = steps[i];
    auto answer = api().put("/api/tasks/t1", body, token);
    ASSERT_EQ(answer.status, 200) << "step " << i << ": " << answer.text;
    auto listed = api().get("/api/tasks/date/" + today, token);
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(without_created_at(listed.body[0]), expected) << "step " << i << ": " << body;
    EXPECT_EQ(listed.body[0]["created_at"], created_at) << "step " << i;
  }
}

TEST_F(ServiceTest, UpdateAndDeleteOfAnUnknownIdAre404) {
  const auto token = register_user("alice");
  // These are an encoded slash, the word used by the calendar route, and an id of 65 characters.
  // Each must be treated as an unknown id for both PUT and DELETE rather than reaching some other
  // route.
  for (const std::string& id :
       std::vector<std::string>{"missing", "a%2Fb", "calendar", std::string(65, 'a')}) {
    EXPECT_EQ(api().put("/api/tasks/" + id, {{"completed", true}}, token).status, 404) << id;
    EXPECT_EQ(api().del("/api/tasks/" + id, token).status, 404) << id;
  }
}

TEST_F(ServiceTest, DeleteAnswersJsonAndRemovesTheTaskEverywhere) {
  const auto token = register_user("alice");
  ASSERT_EQ(create_task(token, "keep").status, 201);
  ASSERT_EQ(create_task(token, "drop").status, 201);
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();

  auto deleted = api().del("/api/tasks/drop", token);
  EXPECT_EQ(deleted.status, 200);
  // Answering with an empty body here would break a client that parses every answer as JSON.
  EXPECT_EQ(deleted.body, json({{"ok", true}})) << "the page parses the body as JSON";

  auto listed = api().get("/api/tasks/date/" + today, token);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["id"], "keep");
  EXPECT_EQ(api().get("/api/tasks/calendar", token).body[0]["count"], 1);
  // After the task is gone, deleting or updating it again is 404.
  EXPECT_EQ(api().del("/api/tasks/drop", token).status, 404);
  EXPECT_EQ(api().put("/api/tasks/drop", {{"x", 1}}, token).status, 404);

  ASSERT_EQ(api().del("/api/tasks/keep", token).status, 200);
  // A day whose last task is deleted disappears from the calendar rather than staying with a count
  // of 0.
  EXPECT_EQ(api().get("/api/tasks/calendar", token).body, json::array()) << "no empty days";
}

TEST_F(ServiceTest, AnotherAccountsTaskIsInvisibleAndUntouchable) {
  const auto alice = register_user("alice");
  const auto bob = register_user("bob");
  ASSERT_EQ(create_task(alice, "secret", "alice only").status, 201);
  const auto today = api().get("/api/tasks/calendar", alice).body[0]["date"].get<std::string>();

  EXPECT_EQ(api().get("/api/tasks/date/" + today, bob).body, json::array());
  EXPECT_EQ(api().get("/api/tasks/calendar", bob).body, json::array());
  auto update =
      api().put("/api/tasks/secret", {{"content", "bob was here"}, {"completed", true}}, bob);
  // Another account's task is answered 404 rather than 403, so bob cannot tell that the id exists.
  EXPECT_EQ(update.status, 404);
  EXPECT_EQ(api().del("/api/tasks/secret", bob).status, 404);

  auto listed = api().get("/api/tasks/date/" + today, alice);
  ASSERT_EQ(listed.body.size(), 1u);
  // Alice's record is unchanged after bob's attempts.
  EXPECT_EQ(without_created_at(listed.body[0]),
            task({{"id", "secret"}, {"content", "alice only"}}));
}

TEST_F(ServiceTest, TaskCallsNeedAToken) {
  const std::vector<std::tuple<std::string, std::string, std::string>> calls = {
      {"GET", "/api/tasks/date/2026-01-01", ""},
      {"GET", "/api/tasks/calendar", ""},
      {"POST", "/api/tasks", R"({"id":"a","content":"b","x":1,"y":2})"},
      {"PUT", "/api/tasks/a", R"({"x":1})"},
      {"DELETE", "/api/tasks/a", ""},
  };
  for (const auto& [method, path, body] : calls) {
    // No Authorization header is sent. Each call is refused 401 with a JSON error, even the calls
    // whose paths name no existing task.
    auto answer = api().send(method, path, body, std::nullopt);
    EXPECT_EQ(answer.status, 401) << method << " " << path;
    EXPECT_TRUE(answer.body["error"].is_string()) << method << " " << path;
  }
}

TEST_F(ServiceTest, ConcurrentDragsOfManyCardsAllLand) {
  const auto token = register_user("alice");
  constexpr int kCards = 6;
  constexpr int kMoves = 15;
  for (int i = 0; i < kCards; ++i)
    ASSERT_EQ(create_task(token, "c" + std::to_string(i)).status, 201);
  std::vector<std::thread> drags;
  std::vector<int> failures(kCards, 0);
  for (int i = 0; i < kCards; ++i) {
    // Each thread has its own client and its own card and sends its 15 moves in order, so each
    // card's last stored x must be 15. failures has one slot per thread, so no slot is written by
    // two threads.
    drags.emplace_back([&, i] {
      ApiClient client(service().port());
      for (int move = 1; move <= kMoves; ++move) {
        auto answer =
            client.put("/api/tasks/c" + std::to_string(i), {{"x", move}, {"y", i}}, token);
        if (answer.status != 200) ++failures[i];
      }
    });
  }
  for (auto& drag : drags) drag.join();
  const auto today = api().get("/api/tasks/calendar", token).body[0]["date"].get<std::string>();
  auto listed = api().get("/api/tasks/date/" + today, token);
  ASSERT_EQ(listed.body.size(), static_cast<std::size_t>(kCards));
  for (int i = 0; i < kCards; ++i) {
    EXPECT_EQ(failures[i], 0) << "card " << i;
    // The day list keeps creation order, and c0 to c5 were created in order, so listed entry i is
    // card i.
    EXPECT_EQ(listed.body[i]["x"], kMoves) << "card " << i;
  }
}

}  // namespace
}  // namespace task_service::testing
