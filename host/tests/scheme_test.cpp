/*
 * Tests SchemeTable. When a request path matches a registered handler exactly, that handler
 * answers; otherwise a packaged asset or the page answers, and otherwise the answer is 404.
 * Handlers receive the app and the request's query and return a PathAnswer. Handler, error and
 * not-found answers carry Cache-Control: no-store, while asset answers carry no headers.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "fake_app.hpp"
#include "vorla/host/scheme.hpp"

namespace vorla::host {
namespace {

// An in-memory asset store; the transparent comparator lets get look up a string_view without
// building a string, and iterate and csp_hashes do nothing.
class MapAssets final : public package::Assets {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  void iterate(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<package::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

using NoApp = testing::FakeApp;

std::string text_of(const PathAnswer& answer) {
  return std::string(answer.body.begin(), answer.body.end());
}

// The header list expected on handler, error and not-found answers.
const std::vector<std::pair<std::string, std::string>> kNoStore{{"Cache-Control", "no-store"}};

// Only the exact spelling reaches the handler, so calls ends at one. A trailing slash or a missing
// leading slash still finds the packaged file. A different letter case misses both and falls back
// to the page. The MIME type follows the file that actually answered.
TEST(SchemeTable, AnswersARegisteredPathExactlyAndLeavesTheRestToTheAssets) {
  MapAssets assets;
  assets.files = {
      {"/index.html", "the page"}, {"/settings.json", "a packaged file"}, {"/app.js", "code"}};
  SchemeTable table;
  int calls = 0;
  table.add("/settings.json", [&](AppHandle&, const PathQuery&) {
    ++calls;
    return PathAnswer::fresh(200, "application/json", "{}");
  });
  NoApp app;
  struct Case {
    const char* path;
    const char* body;
    const char* mime_type;
  } cases[] = {
      {"/settings.json", "{}", "application/json"},  // the handler wins over a packaged file
      {"/settings.json/", "a packaged file", "application/json"},
      {"/Settings.json", "the page", "text/html"},
      {"settings.json", "a packaged file", "application/json"},
      {"/app.js", "code", "text/javascript"},
      {"/", "the page", "text/html"},
      {"/board/today", "the page", "text/html"},
  };
  for (const auto& c : cases) {
    auto answer = table.answer(app, c.path, {}, &assets);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(text_of(answer), c.body) << c.path;
    EXPECT_EQ(answer.mime_type, c.mime_type) << c.path;
  }
  EXPECT_EQ(calls, 1);
  // Assets may be cached; the handler's own document says no-store.
  EXPECT_TRUE(table.answer(app, "/app.js", {}, &assets).headers.empty());
  EXPECT_EQ(table.answer(app, "/settings.json", {}, &assets).headers, kNoStore);
}

// With no assets at all, or with assets lacking /index.html, an unknown path gets an empty
// text/plain 404 instead of the page.
TEST(SchemeTable, AnswersNotFoundWhenNothingServesThePath) {
  SchemeTable table;
  NoApp app;
  MapAssets without_page;
  without_page.files = {{"/app.js", "code"}};
  for (const package::Assets* assets : {static_cast<const package::Assets*>(nullptr),
                                        static_cast<const package::Assets*>(&without_page)}) {
    auto answer = table.answer(app, "/missing.css", {}, assets);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.mime_type, "text/plain");
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(answer.headers, kNoStore);
  }
}

// Both a std::exception and a thrown int are caught inside answer and turned into a 500.
TEST(SchemeTable, AnswersAHandlerThatThrowsWithAServerError) {
  SchemeTable table;
  table.add("/a", [](AppHandle&, const PathQuery&) -> PathAnswer {
    throw std::runtime_error("no document");
  });
  table.add("/b", [](AppHandle&, const PathQuery&) -> PathAnswer { throw 42; });
  NoApp app;
  for (const char* path : {"/a", "/b"}) {
    PathAnswer answer;
    ASSERT_NO_THROW(answer = table.answer(app, path, {}, nullptr)) << path;
    EXPECT_EQ(answer.status, 500) << path;
    EXPECT_EQ(answer.headers, kNoStore) << path;
  }
}

// The query reaches the handler unchanged.
TEST(SchemeTable, HandsTheRequestsQueryToTheHandler) {
  SchemeTable table;
  PathQuery seen;
  table.add("/a", [&](AppHandle&, const PathQuery& query) {
    seen = query;
    return PathAnswer::fresh(200, "text/plain", {});
  });
  NoApp app;
  (void)table.answer(app, "/a", {{"storing", "2800020"}}, nullptr);
  EXPECT_EQ(seen, (PathQuery{{"storing", "2800020"}}));
}

// Adding an existing path replaces its handler rather than keeping both.
TEST(SchemeTable, ALaterHandlerForThePathReplacesTheEarlierOne) {
  SchemeTable table;
  table.add("/a", [](AppHandle&, const PathQuery&) {
    return PathAnswer::fresh(200, "text/plain", "first");
  });
  table.add("/a", [](AppHandle&, const PathQuery&) {
    return PathAnswer::fresh(201, "text/plain", "second");
  });
  NoApp app;
  auto answer = table.answer(app, "/a", {}, nullptr);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(text_of(answer), "second");
}

}  // namespace
}  // namespace vorla::host
