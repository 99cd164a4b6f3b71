/*
 * Checks that read_runtime_settings takes three values from vorla/settings.json under a home
 * directory, lets any set environment variable override the file, and reports problems through an
 * optional warning text. A fixture gives each test its own home directory and a map that serves as
 * the environment lookup. Tests write the file and fill the map before calling read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "vorla/host/runtime_settings.hpp"

namespace vorla::host {
namespace {

namespace fs = std::filesystem;

class RuntimeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name give each test and run its own directory; any leftover
    // from an earlier run is removed before the vorla subdirectory is made.
    home = fs::temp_directory_path() / ("vorla-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "vorla");
  }
  void TearDown() override { fs::remove_all(home); }
  void write(const std::string& text) { std::ofstream(home / "vorla" / "settings.json") << text; }
  // A name absent from env yields nullopt, which is how a test leaves a variable unset; a name
  // present with an empty value still counts as set.
  RuntimeSettings read(std::string* warning = nullptr) {
    return read_runtime_settings(home, [this](std::string_view name) -> std::optional<std::string> {
      auto found = env.find(std::string(name));
      if (found == env.end()) return std::nullopt;
      return found->second;
    }, warning);
  }
  fs::path home;
  std::map<std::string, std::string> env;
};

TEST_F(RuntimeSettingsTest, ReadsTheFile) {
  write(R"({"taskServiceBaseUrl":"https://tasks.example/api","chatCompletionsUrl":"https://chat.example/v1/chat/completions","apiKey":"k-1"})");
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "https://tasks.example/api");
  EXPECT_EQ(settings.chat_completions_url, "https://chat.example/v1/chat/completions");
  EXPECT_EQ(settings.api_key, "k-1");
  EXPECT_EQ(settings.to_json(), nlohmann::json::parse(R"({"taskServiceBaseUrl":"https://tasks.example/api","chatCompletionsUrl":"https://chat.example/v1/chat/completions","apiKey":"k-1"})"));
}

// An empty variable still replaces the file's value, and a key missing from the file reads as
// empty.
TEST_F(RuntimeSettingsTest, EnvironmentWinsEvenWhenEmpty) {
  write(R"({"taskServiceBaseUrl":"https://file/api","apiKey":"from-file"})");
  env["VORLA_TASK_SERVICE_URL"] = "http://127.0.0.1:9/api";
  env["VORLA_API_KEY"] = "";
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(settings.api_key, "");
  EXPECT_EQ(settings.chat_completions_url, "");
}

TEST_F(RuntimeSettingsTest, MissingOrMalformedFileGivesEmptyValues) {
  auto missing = read();
  EXPECT_EQ(missing.to_json(), (nlohmann::json{{"taskServiceBaseUrl", ""}, {"chatCompletionsUrl", ""}, {"apiKey", ""}}));

  // The file is cut off mid-object; the warning must name the file without echoing its content.
  write(R"({"apiKey": "secret-value", )");
  std::string warning;
  auto malformed = read(&warning);
  EXPECT_EQ(malformed.api_key, "");
  EXPECT_NE(warning.find("settings.json"), std::string::npos);
  EXPECT_EQ(warning.find("secret-value"), std::string::npos) << "the key must never be logged";
}

// Each variable's value is checked as UTF-8. A refused value leaves the setting empty rather than
// falling back to the file, and the warning names only the variable. The valid non-ASCII address
// passes through unchanged.
TEST_F(RuntimeSettingsTest, RefusesAVariableThatIsNotUtf8NamingOnlyTheVariable) {
  write(R"({"apiKey":"from-file","chatCompletionsUrl":"https://chat.example/v1"})");
  env["VORLA_API_KEY"] = "k\xe9y";
  env["VORLA_CHAT_COMPLETIONS_URL"] = "https://chat.example/\xc3\x28";
  env["VORLA_TASK_SERVICE_URL"] = "http://127.0.0.1:9/api/任务";
  std::string warning;
  auto settings = read(&warning);
  EXPECT_EQ(settings.api_key, "") << "the variable wins, refused or not";
  EXPECT_EQ(settings.chat_completions_url, "");
  EXPECT_EQ(settings.task_service_base_url, "http://127.0.0.1:9/api/任务");
  EXPECT_NE(warning.find("VORLA_API_KEY"), std::string::npos) << warning;
  EXPECT_NE(warning.find("VORLA_CHAT_COMPLETIONS_URL"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("k\xe9y"), std::string::npos) << "the key must never be logged";
  // nlohmann::json's dump throws on invalid UTF-8 by default, so refused values must not reach the
  // settings.
  EXPECT_NO_THROW((void)settings.to_json().dump());
}

TEST(Utf8, AcceptsUtf8AndNothingElse) {
  for (const char* good : {"", "plain", "ünïcode ✓", "从剪贴板", "\xf0\x9f\x98\x80"}) EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (const char* bad : {"\xe9", "\xc3\x28", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xbb", "\xff"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// Values of the wrong JSON type are treated as absent.
TEST_F(RuntimeSettingsTest, IgnoresValuesThatAreNotTexts) {
  write(R"({"taskServiceBaseUrl":42,"chatCompletionsUrl":null,"apiKey":["x"]})");
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "");
  EXPECT_EQ(settings.api_key, "");
}

}  // namespace
}  // namespace vorla::host
