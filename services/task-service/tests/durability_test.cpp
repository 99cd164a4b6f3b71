// What is acknowledged stays: across a clean restart and across SIGKILL.
#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

TEST_F(ServiceTest, RestartKeepsAccountsSessionsSettingsAndTasks) {
  const auto token = register_user("alice", "secret1");
  ASSERT_EQ(create_task(token, "t1", "写周报", 5, 6).status, 201);
  ASSERT_EQ(api().put("/api/tasks/t1", {{"priority", 1}, {"steps", {"a"}}}, token).status, 200);
  ASSERT_EQ(api().put("/api/auth/settings", {{"opacity", 0.6}}, token).status, 200);
  ASSERT_EQ(api().put("/api/auth/ai-model", {{"aiModel", "doubao"}}, token).status, 200);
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
  for (int i = 1; i < kTasks; ++i) {
    EXPECT_EQ(listed.body[i - 1]["id"], "t" + std::to_string(i));
    EXPECT_EQ(listed.body[i - 1]["x"], i * 10);
  }
  EXPECT_EQ(listed.body.back()["completed"], true);
}

}  // namespace
}  // namespace task_service::testing
