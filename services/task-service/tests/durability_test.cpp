// What is acknowledged stays: across a clean restart and across SIGKILL.
// Two cases look into the database file itself, as an operator would.
#include <sqlite3.h>

#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

// One restart must keep the session, the model choice, the settings, the task with its priority
// and steps, and the password.
TEST_F(ServiceTest, RestartKeepsAccountsSessionsSettingsAndTasks) {
  const auto token = register_user("alice", "secret1");
  ASSERT_EQ(create_task(token, "t1", "写周报", 5, 6).status, 201);
  ASSERT_EQ(api().put("/api/tasks/t1", {{"priority", 1}, {"steps", {"a"}}}, token).status, 200);
  ASSERT_EQ(api().put("/api/auth/settings", {{"opacity", 0.6}}, token).status, 200);
  ASSERT_EQ(api().put("/api/auth/ai-model", {{"aiModel", "doubao"}}, token).status, 200);
  // The whole calendar is compared after the restart, not just its size.
  const auto before = api().get("/api/tasks/calendar", token).body;

  restart();
  auto me = api().get("/api/auth/me", token);
  ASSERT_EQ(me.status, 200) << "the session survives";
  EXPECT_EQ(me.body["user"]["aiModel"], "doubao");
  EXPECT_DOUBLE_EQ(me.body["settings"]["opacity"].get<double>(), 0.6);
  EXPECT_EQ(api().get("/api/tasks/calendar", token).body, before);
  auto listed = api().get("/api/tasks/date/" + before[0]["date"].get<std::string>(), token);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["priority"], 1);
  EXPECT_EQ(listed.body[0]["steps"], json({"a"}));
  EXPECT_EQ(api().post("/api/auth/login", {{"username", "alice"}, {"password", "secret1"}}).status,
            200);
}

// Twenty tasks created and moved, one deleted, one completed, then a kill with no chance to flush:
// every acknowledged write must be there.
TEST_F(ServiceTest, SigkillRightAfterAcknowledgedWritesLosesNothing) {
  const auto token = register_user("alice");
  constexpr int kTasks = 20;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(create_task(token, "t" + std::to_string(i), "task " + std::to_string(i)).status, 201);
    ASSERT_EQ(api().put("/api/tasks/t" + std::to_string(i), {{"x", i * 10}}, token).status, 200);
  }
  ASSERT_EQ(api().del("/api/tasks/t0", token).status, 200);
  ASSERT_EQ(api().put("/api/tasks/t19", {{"completed", true}}, token).status, 200);
  service().kill_hard();

  restart();
  const auto calendar = api().get("/api/tasks/calendar", token);
  ASSERT_EQ(calendar.status, 200) << "the session written before the kill is there";
  ASSERT_EQ(calendar.body.size(), 1u);
  auto listed = api().get("/api/tasks/date/" + calendar.body[0]["date"].get<std::string>(), token);
  ASSERT_EQ(listed.body.size(), static_cast<std::size_t>(kTasks - 1));
  // The check by index relies on the listing coming back in creation order, t1 to t19.
  for (int i = 1; i < kTasks; ++i) {
    EXPECT_EQ(listed.body[i - 1]["id"], "t" + std::to_string(i));
    EXPECT_EQ(listed.body[i - 1]["x"], i * 10);
  }
  EXPECT_EQ(listed.body.back()["completed"], true);
}

// Runs one statement on the file, beside the running server.
std::string query_file(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  // Opened without the create flag, so a missing file fails instead of making an empty database;
  // the handle is closed even then, as the open may hand one back.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return "cannot open";
  }
  // Waits up to 5 seconds on locks the running server holds instead of failing at once.
  sqlite3_busy_timeout(handle, 5000);
  std::string result;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    // The first column of every row, joined; a NULL adds nothing, and a statement that cannot be
    // prepared returns the error text instead.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      result += text ? reinterpret_cast<const char*>(text) : "";
    }
  } else {
    result = sqlite3_errmsg(handle);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return result;
}

TEST_F(ServiceTest, DatabaseIsInWriteAheadLogMode) {
  register_user("alice");
  EXPECT_EQ(query_file(db_path(), "PRAGMA journal_mode"), "wal");
}

TEST_F(ServiceTest, ExpiredSessionIsRefused) {
  const auto token = register_user("alice");
  ASSERT_EQ(api().get("/api/auth/me", token).status, 200);
  // Changes every session's expiry in the file behind the server's back, so a refusal can only
  // come from the server reading the stored expiry.
  query_file(db_path(), "UPDATE sessions SET expires_at = 0");
  auto answer = api().get("/api/auth/me", token);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(api().get("/api/tasks/calendar", token).status, 401);
}

}  // namespace
}  // namespace task_service::testing
