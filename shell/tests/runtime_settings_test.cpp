/*
 * Checks read_runtime_settings against a settings file in a fresh temporary config home and an
 * environment held in a map. It checks is_valid_utf8 on accepted and refused byte sequences. It
 * also checks settings_answer against FakeApp, whose host answers each case sets. Warnings are
 * captured in a string to prove they name the file or variable but never a value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_window.hpp"
#include "vorla/runtime_settings.hpp"

namespace vorla::shell {
namespace {

namespace fs = std::filesystem;

class RuntimeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name make the folder distinct per test and run. Removing it first
    // clears leftovers from an aborted run.
    home = fs::temp_directory_path() /
           ("vorla-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "vorla");
  }
  void TearDown() override { fs::remove_all(home); }
  // Overwrites the settings file the reader looks for under home.
  void write(const std::string& text) { std::ofstream(home / "vorla" / "settings.json") << text; }
  RuntimeSettings read(std::string* warning = nullptr) {
    return read_runtime_settings(
        home,
        [this](std::string_view name) -> std::optional<std::string> {
          auto found = env.find(std::string(name));
          if (found == env.end()) return std::nullopt;
          return found->second;
        },
        warning);
  }
  fs::path home;
  std::map<std::string, std::string> env;
};

TEST_F(RuntimeSettingsTest, ReadsTheFile) {
  write(
      R"({"taskServiceBaseUrl":"https://tasks.example/api","chatCompletionsUrl":"https://chat.example/v1/chat/completions","apiKey":"k-1"})");
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "https://tasks.example/api");
  EXPECT_EQ(settings.chat_completions_url, "https://chat.example/v1/chat/completions");
  EXPECT_EQ(settings.api_key, "k-1");
  EXPECT_EQ(
      settings.to_json(),
      nlohmann::json::parse(
          R"({"taskServiceBaseUrl":"https://tasks.example/api","chatCompletionsUrl":"https://chat.example/v1/chat/completions","apiKey":"k-1"})"));
}

TEST_F(RuntimeSettingsTest, EnvironmentWinsEvenWhenEmpty) {
  write(R"({"taskServiceBaseUrl":"https://file/api","apiKey":"from-file"})");
  env["VORLA_TASK_SERVICE_URL"] = "http://127.0.0.1:9/api";
  // Set to empty, yet it still wins over the file's apiKey.
  env["VORLA_API_KEY"] = "";
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(settings.api_key, "");
  // Neither a variable nor the file names this key, so it stays empty.
  EXPECT_EQ(settings.chat_completions_url, "");
}

TEST_F(RuntimeSettingsTest, MissingOrMalformedFileGivesEmptyValues) {
  // No file is written: all three keys are empty and no host keys appear.
  auto missing = read();
  EXPECT_EQ(
      missing.to_json(),
      (nlohmann::json{{"taskServiceBaseUrl", ""}, {"chatCompletionsUrl", ""}, {"apiKey", ""}}));

  // The truncated JSON fails to parse, so the whole file is dropped with a warning, including the
  // key it did contain.
  write(R"({"apiKey": "secret-value", )");
  std::string warning;
  auto malformed = read(&warning);
  EXPECT_EQ(malformed.api_key, "");
  EXPECT_NE(warning.find("settings.json"), std::string::npos);
  EXPECT_EQ(warning.find("secret-value"), std::string::npos) << "the key must never be logged";
}

TEST_F(RuntimeSettingsTest, RefusesAVariableThatIsNotUtf8NamingOnlyTheVariable) {
  write(R"({"apiKey":"from-file","chatCompletionsUrl":"https://chat.example/v1"})");
  // These two values are refused by is_valid_utf8, while the third carries valid multibyte text
  // and is kept.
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
  // Every kept value is valid UTF-8, so dumping the document raises nothing.
  EXPECT_NO_THROW((void)settings.to_json().dump());
}

TEST(Utf8, AcceptsUtf8AndNothingElse) {
  // The empty text is valid too.
  for (const char* good : {"", "plain", "ünïcode ✓", "从剪贴板", "\xf0\x9f\x98\x80"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (const char* bad :
       {"\xe9", "\xc3\x28", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xbb", "\xff"}) {
    // Each of these is refused by one of is_valid_utf8's checks.
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST_F(RuntimeSettingsTest, IgnoresValuesThatAreNotTexts) {
  // A number, a null and an array: none is a string, so each field stays empty.
  write(R"({"taskServiceBaseUrl":42,"chatCompletionsUrl":null,"apiKey":["x"]})");
  auto settings = read();
  EXPECT_EQ(settings.task_service_base_url, "");
  EXPECT_EQ(settings.api_key, "");
}

// Parses the answer's body bytes back into JSON.
nlohmann::json document_of(const host::PathAnswer& answer) {
  return nlohmann::json::parse(std::string(answer.body.begin(), answer.body.end()));
}

TEST(SettingsAnswer, IsAFreshJsonDocumentOfTheSettings) {
  testing::FakeApp app;
  // Fields follow declaration order. The two host fields are empty here, and settings_answer
  // refills them in any case.
  RuntimeSettings settings{"http://127.0.0.1:5757", "http://127.0.0.1:1/chat", "k", "", ""};
  auto answer = settings_answer(settings, app);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mime_type, "application/json");
  // A fresh answer carries exactly this one header.
  EXPECT_EQ(answer.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
  EXPECT_EQ(document_of(answer), (nlohmann::json{{"taskServiceBaseUrl", "http://127.0.0.1:5757"},
                                                 {"chatCompletionsUrl", "http://127.0.0.1:1/chat"},
                                                 {"apiKey", "k"}}));
}

// What the host and the package add: the unwritable data folder as the host
// reports it, and the first updater endpoint when the configuration has one.
TEST(SettingsAnswer, AddsTheUnwritableDataFolderAndTheUpdateManifest) {
  const nlohmann::json manifest = "https://updates.example.invalid/update.json";
  struct Case {
    std::optional<std::string> unwritable;
    std::optional<nlohmann::json> updater;  // the configuration's "updater" entry
    nlohmann::json added;
  } cases[] = {
      {std::nullopt, std::nullopt, nlohmann::json::object()},
      {"/home/ö/.local/share/vorla/webview",
       std::nullopt,
       {{"dataFolderUnwritable", "/home/ö/.local/share/vorla/webview"}}},
      {std::nullopt,
       nlohmann::json{{"endpoints", {manifest, "https://second.invalid/u.json"}}},
       {{"updateManifestUrl", manifest}}},
      {std::nullopt, nlohmann::json{{"endpoints", nlohmann::json::array()}},
       nlohmann::json::object()},
      {std::nullopt, nlohmann::json{{"endpoints", {42}}}, nlohmann::json::object()},
      {std::nullopt, nlohmann::json{{"endpoints", manifest}}, nlohmann::json::object()},
      {std::nullopt, nlohmann::json{{"pubkey", "x"}}, nlohmann::json::object()},
  };
  // Only the first endpoint adds updateManifestUrl, and only when endpoints is a non-empty array
  // starting with a string. An empty array, a number first, a bare string or no endpoints key adds
  // nothing.
  for (const auto& c : cases) {
    testing::FakeApp app;
    app.unwritable = c.unwritable;
    if (c.updater) app.app_context.config.services["updater"] = *c.updater;
    // Default settings, so only the added keys differ from the base document.
    auto document = document_of(settings_answer({}, app));
    nlohmann::json expected{{"taskServiceBaseUrl", ""}, {"chatCompletionsUrl", ""}, {"apiKey", ""}};
    // Merges the case's additions into the base document.
    expected.update(c.added);
    EXPECT_EQ(document, expected) << (c.updater ? c.updater->dump() : "no updater entry");
  }
}

// The page names the size of the document it is about to store; the host
// checks the folder's room for it. Anything but a whole number names nothing.
TEST(SettingsAnswer, AsksTheHostAboutRoomForTheDocumentThePageIsAboutToStore) {
  struct Case {
    host::PathQuery query;
    std::optional<std::uintmax_t> asked;
  } cases[] = {
      {{}, std::nullopt},
      {{{"storing", "2800020"}}, 2800020},
      {{{"storing", "0"}}, 0},
      {{{"storing", ""}}, std::nullopt},
      {{{"storing", "-5"}}, std::nullopt},
      {{{"storing", "12x"}}, std::nullopt},
      {{{"storing", "99999999999999999999999"}}, std::nullopt},
      {{{"other", "12"}}, std::nullopt},
  };
  // Only digits filling the whole text name a size. Empty, signed, trailing-letter and too-large
  // texts name nothing, while "0" is a real size of zero.
  for (const auto& c : cases) {
    testing::FakeApp app;
    // A value no case expects, so a missing question would leave 77 and fail the check.
    app.asked_document_bytes = 77;
    (void)settings_answer({}, app, c.query);
    EXPECT_EQ(app.asked_document_bytes, c.asked)
        << (c.query.empty() ? std::string("no query") : c.query.begin()->second);
  }
}

TEST(SettingsAnswer, SaysWhyTheStoredDataIsNotShown) {
  testing::FakeApp app;
  // Both host fields are set, so both appear with the host's texts unchanged.
  app.unwritable = "/data/vorla/webview";
  app.stored_data_unavailable_ = "/run/user/1/vorla-stored-data-9: Read-only file system";
  auto document = document_of(settings_answer({}, app));
  EXPECT_EQ(document["dataFolderUnwritable"], "/data/vorla/webview");
  EXPECT_EQ(document["storedDataUnavailable"],
            "/run/user/1/vorla-stored-data-9: Read-only file system");
}

}  // namespace
}  // namespace vorla::shell
