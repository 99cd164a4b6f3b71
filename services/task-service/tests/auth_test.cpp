#include "service_fixture.hpp"

namespace task_service::testing {
namespace {

TEST_F(ServiceTest, RegisterAnswersUserAndToken) {
  auto answer = api().post("/api/auth/register", {{"username", "alice"}, {"password", "secret1"}});
  ASSERT_EQ(answer.status, 201) << answer.text;
  EXPECT_EQ(answer.body["user"]["username"], "alice");
  EXPECT_EQ(answer.body["user"]["aiModel"], "deepseek");
  EXPECT_TRUE(answer.body["user"].contains("id"));
  EXPECT_GE(answer.body["token"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace task_service::testing
