// The updater against a fake update site, with packages signed by the
// minisign tool: nothing is kept unless its signature matches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_app.hpp"
#include "test_text.hpp"
#include "vorla/host/app.hpp"
#include "vorla/host/updater.hpp"

namespace vorla::host {
namespace {

namespace fs = std::filesystem;

using test_text::base64;
using test_text::slurp;

using testing::FakeApp;

// Runs the updater service against a fake site. site maps each address to its body, fetched
// records every requested address in order, and app carries the version and updater settings. Keys
// and signatures are made once per suite with the minisign tool.
class UpdaterServiceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Without minisign, ready stays false and SetUp skips every test.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return;
    keys = fs::temp_directory_path() / ("vorla-updater-keys-" + std::to_string(getpid()));
    fs::create_directories(keys);
    std::ofstream(keys / "package.tar.gz", std::ios::binary) << "the new program";
    auto run = [](const std::string& command) {
      // Runs inside the key directory with output silenced and no input, so a prompt cannot stall
      // the suite; success means exit status zero.
      return std::system(("cd " + keys.string() + " && " + command + " >/dev/null 2>&1 </dev/null")
                             .c_str()) == 0;
    };
    // Makes two key pairs without passwords and signs the same package with each; ready is set
    // only if every step succeeded.
    ready = run("minisign -G -W -p site.pub -s site.key") &&
            run("minisign -G -W -p other.pub -s other.key") &&
            run("minisign -S -s site.key -m package.tar.gz -x good.sig") &&
            run("minisign -S -s other.key -m package.tar.gz -x other.sig");
  }
  static void TearDownTestSuite() {
    if (!keys.empty()) fs::remove_all(keys);
  }

  void SetUp() override {
    if (!ready) GTEST_SKIP() << "minisign is not installed";
    // One download directory per test under the key directory, removed with it in
    // TearDownTestSuite.
    downloads = keys / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    app.context_.config.version = "0.2.0";
    // The public key is passed as base64 of the whole .pub file, just as manifest passes base64 of
    // the whole .sig file.
    app.context_.config.services["updater"] = {
        {"endpoints", {"https://first.example/u.json", "https://second.example/u.json"}},
        {"pubkey", base64(slurp(keys / "site.pub"))},
        {"windows", {{"installMode", "passive"}}},
    };
    site["https://first.example/u.json"] = manifest("0.3.0", "good.sig");
    site["https://second.example/u.json"] = manifest("0.3.0", "good.sig");
    site["https://dl.example/vorla-0.3.0.tar.gz"] = slurp(keys / "package.tar.gz");
  }

  std::string manifest(const std::string& version, const std::string& signature_file) {
    return nlohmann::json{
        {"version", version},
        {"notes", "新版本"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://dl.example/vorla-0.3.0.tar.gz"},
            {"signature", base64(slurp(keys / signature_file))}}}}},
    }
        .dump();
  }

  std::unique_ptr<Service> updater() {
    UpdaterOptions options;
    options.download_dir = downloads;
    // Answers synchronously: unknown addresses and bodies above the requested limit fail, and
    // everything else returns the stored body.
    options.fetch = [this](const std::string& url, std::size_t limit,
                           std::function<void(Result<std::string>)> done) {
      fetched.push_back(url);
      auto page = site.find(url);
      if (page == site.end()) return done(fail("unreachable: " + url));
      if (page->second.size() > limit) return done(fail("too large"));
      done(page->second);
    };
    auto service = make_updater_service(std::move(options));
    // Each service is initialised against app, so settings changed on app before this call are
    // what it reads.
    auto started = service->initialize(app);
    EXPECT_TRUE(started.ok()) << started.error();
    return service;
  }

  // Sends one updater command and returns the reply it produced during handle, or an unanswered
  // failure if the reply was never called.
  Result<nlohmann::json> call(Service& service, std::string_view command) {
    std::optional<Result<nlohmann::json>> answer;
    Invocation invocation;
    invocation.name = "updater." + std::string(command);
    invocation.reply =
        std::make_shared<Reply>([&](Result<nlohmann::json> r) { answer = std::move(r); });
    // handle must claim the command.
    EXPECT_TRUE(service.handle(command, invocation));
    invocation.reply.reset();
    return answer.value_or(fail("unanswered"));
  }

  static inline fs::path keys;
  static inline bool ready = false;
  fs::path downloads;
  FakeApp app;
  std::map<std::string, std::string> site;
  std::vector<std::string> fetched;
};

// check reports the offered and current versions; download keeps the package in the download
// directory under the file name from its address.
TEST_F(UpdaterServiceTest, ChecksThenKeepsAPackageWhoseSignatureMatches) {
  auto service = updater();
  auto offer = call(*service, "check");
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_EQ(offer.value()["version"], "0.3.0");
  EXPECT_EQ(offer.value()["currentVersion"], "0.2.0");

  auto downloaded = call(*service, "download");
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  fs::path kept = downloaded.value()["path"].get<std::string>();
  EXPECT_EQ(kept, downloads / "vorla-0.3.0.tar.gz");
  EXPECT_EQ(slurp(kept), "the new program");
}

TEST_F(UpdaterServiceTest, KeepsNothingWhenTheSignatureDoesNotMatch) {
  const std::pair<std::string, std::function<void(UpdaterServiceTest&)>> cases[] = {
      {"changed package",
       [](UpdaterServiceTest& t) { t.site["https://dl.example/vorla-0.3.0.tar.gz"] += "!"; }},
      {"signed with another key",
       [](UpdaterServiceTest& t) {
         t.site["https://first.example/u.json"] = t.manifest("0.3.0", "other.sig");
       }},
  };
  for (const auto& [what, change] : cases) {
    // SetUp runs again so each case starts from the unchanged site. The change then breaks the
    // signature, either by altering the package or by signing with the key that is not configured.
    SetUp();
    change(*this);
    auto service = updater();
    ASSERT_TRUE(call(*service, "check").ok()) << what;
    auto downloaded = call(*service, "download");
    ASSERT_FALSE(downloaded.ok()) << what;
    EXPECT_NE(downloaded.error().find("refused"), std::string::npos) << downloaded.error();
    // Passes when the directory was never made or is empty.
    EXPECT_FALSE(fs::exists(downloads) && !fs::is_empty(downloads))
        << what << ": something was kept";
  }
}

TEST_F(UpdaterServiceTest, AnswersNullWithoutANewerVersion) {
  site["https://first.example/u.json"] = manifest("0.2.0", "good.sig");
  auto service = updater();
  auto offer = call(*service, "check");
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_TRUE(offer.value().is_null());
  // With nothing offered, download fails.
  EXPECT_FALSE(call(*service, "download").ok());
}

TEST_F(UpdaterServiceTest, FallsBackToTheNextEndpoint) {
  site.erase("https://first.example/u.json");
  auto service = updater();
  ASSERT_TRUE(call(*service, "check").ok());
  // A missing manifest at the first endpoint makes check try the second, in the configured order.
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://first.example/u.json",
                                               "https://second.example/u.json"}));

  // Bad JSON at one endpoint and none at the other give one combined error; fetched keeps growing
  // across both services.
  site["https://first.example/u.json"] = "{ not json";
  site.erase("https://second.example/u.json");
  auto failed = call(*updater(), "check");
  EXPECT_EQ(failed.error(), "could not fetch a valid update manifest from any endpoint");
}

TEST_F(UpdaterServiceTest, RefusesMalformedSettingsAtInitialisation) {
  // The third case reuses the valid public key, read here before the loop overwrites the settings,
  // so the insecure endpoint is the only reason to refuse it.
  const nlohmann::json cases[] = {
      nullptr,
      {{"endpoints", nlohmann::json::array()}, {"pubkey", "x"}},
      {{"endpoints", {"http://insecure.example/u.json"}},
       {"pubkey", app.context_.config.services["updater"]["pubkey"]}},
      {{"endpoints", {"https://first.example/u.json"}}, {"pubkey", "bm90IGEga2V5"}},
  };
  for (const auto& settings : cases) {
    app.context_.config.services["updater"] = settings;
    // Default options are enough, since initialisation is expected to refuse the settings; each
    // error must mention the updater.
    auto service = make_updater_service({});
    auto started = service->initialize(app);
    ASSERT_FALSE(started.ok()) << settings.dump();
    EXPECT_NE(started.error().find("updater"), std::string::npos) << started.error();
  }
}

TEST_F(UpdaterServiceTest, InstallIsNotApplicableHere) {
  auto service = updater();
  for (const char* command : {"install", "download_and_install"}) {
    auto answer = call(*service, command);
    EXPECT_NE(answer.error().find("not applicable"), std::string::npos) << command;
  }
  // Neither install command fetched anything.
  EXPECT_TRUE(fetched.empty());
}

}  // namespace
}  // namespace vorla::host
