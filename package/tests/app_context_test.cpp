/*
 * Tests the application context built from the packaged configuration, and the parsers it relies
 * on. The PackagedContext tests share one context, built once per suite, and pin the packaged
 * identity, window, security, build, icon, updater and permission values. The remaining tests feed
 * parse_updater_settings, SemVer::parse and parse_url both accepted and rejected inputs. A change
 * to the packaged configuration means changing the expected values here.
 */
#include <gtest/gtest.h>

#include "../../host/tests/test_text.hpp"
#include "url.hpp"
#include "vorla/package/app_context.hpp"
#include "vorla/package/updater_settings.hpp"

namespace vorla::package {
namespace {

using nlohmann::json;

class PackagedContext : public ::testing::Test {
 protected:
  // Built once for all PackagedContext tests and held in a static pointer that TearDownTestSuite
  // frees; the tests only read it.
  static void SetUpTestSuite() {
    auto built = build_app_context_on_thread();
    ASSERT_TRUE(built) << built.error();
    context_ = new AppContext(std::move(built).value());
  }
  static void TearDownTestSuite() { delete context_; }
  static AppContext* context_;
};
AppContext* PackagedContext::context_ = nullptr;

TEST_F(PackagedContext, IdentityAndPackageInformation) {
  const AppConfig& c = context_->config;
  EXPECT_EQ(c.product_name, "岚舟");
  EXPECT_EQ(c.version, "0.2.0");
  EXPECT_EQ(c.identifier, "com.dravik.desktop");
  const PackageInfo& p = context_->package_info;
  EXPECT_EQ(p.name, "岚舟");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 2u);
  EXPECT_EQ(p.version.patch, 0u);
  // "0.2.0" carries neither a pre-release nor build metadata, so both strings stay empty.
  EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.description, "轻量化桌面 AI 任务记事本");
  EXPECT_EQ(p.crate_name, "vorla");
}

TEST_F(PackagedContext, TheOneWindow) {
  const AppConfig& c = context_->config;
  ASSERT_EQ(c.windows.size(), 1u);
  // Window labels are matched case-sensitively, so "Main" is not found.
  const WindowConfig* w = c.find_window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.find_window("Main"), nullptr);
  EXPECT_EQ(c.find_window("settings"), nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "岚舟");
  EXPECT_EQ(w->width, 800);
  EXPECT_EQ(w->height, 600);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->transparent);
  EXPECT_TRUE(w->create && w->resizable && w->maximizable && w->minimizable && w->closable &&
              w->focus && w->visible && w->shadow && w->drag_drop_enabled);
  EXPECT_FALSE(w->center || w->always_on_top || w->fullscreen || w->maximized || w->skip_taskbar ||
               w->incognito || w->zoom_hotkeys_enabled);
  // The packaged window leaves devtools unset, so the optional holds no value.
  EXPECT_FALSE(w->devtools.has_value());
  EXPECT_FALSE(c.tray_icon);
  EXPECT_FALSE(c.with_global_api);
}

TEST_F(PackagedContext, SecurityBuildAndIcons) {
  const AppConfig& c = context_->config;
  // Neither a CSP nor a development CSP is configured.
  EXPECT_FALSE(c.security.csp || c.security.dev_csp);
  EXPECT_FALSE(c.security.dangerous_disable_asset_csp_modification || c.security.freeze_prototype ||
               c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty() && c.security.capabilities.empty() &&
              c.security.headers.empty());
  EXPECT_EQ(c.security.pattern, "plain");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.build.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                               "icons/128x128@2x.png", "icons/icon.icns",
                                               "icons/icon.ico"}));
}

TEST_F(PackagedContext, UpdaterIsTheOnlyServiceSetting) {
  const AppConfig& c = context_->config;
  // updater is the only service entry, and its settings hold exactly the three members that
  // parse_updater_settings admits.
  ASSERT_EQ(c.services.size(), 1u);
  const json& updater = c.services.at("updater");
  ASSERT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/dravik-update/update.json")) << endpoint;
  // Only the encoded key's length is pinned here, not its content.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], (json{{"installMode", "passive"}}));

  // The packaged settings must also pass the parser, which keeps the endpoint exactly as written.
  const auto settings = parse_updater_settings(updater);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings.value().endpoints, std::vector<std::string>{endpoint});
  EXPECT_EQ(settings.value().windows_install_mode, InstallMode::passive);
}

TEST_F(PackagedContext, IconsScriptsAndParts) {
  // With no app icon set, the default window icon is 16 by 16 RGBA pixels (16*16*4 = 1024 bytes)
  // and must not be all zero.
  EXPECT_FALSE(context_->app_icon.has_value());
  const Icon& icon = context_->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  EXPECT_EQ(icon.rgba.size(), 1024u);
  EXPECT_TRUE(
      std::any_of(icon.rgba.begin(), icon.rgba.end(), [](std::uint8_t b) { return b != 0; }));
  EXPECT_TRUE(context_->page_scripts.empty());
  ASSERT_NE(context_->assets, nullptr);
  EXPECT_TRUE(context_->assets->get("/index.html"));
  // A local caller in the main window and web view must be granted clipboard.read_text by the
  // packaged capability.
  EXPECT_TRUE(context_->permissions.check("clipboard.read_text",
                                          {"main", "main", ContentOrigin::local, ""}));
}

// The direct build must succeed as well and yield the same identifier.
TEST(BuildAppContext, SameOnTheCallersThread) {
  auto built = build_app_context();
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built.value().config.identifier, "com.dravik.desktop");
}

// -- updater settings -------------------------------------------------------

const std::string kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjNGQkI1MjJBMDgyQTRCClJXUkxLZ2dxVXJzL0JudT"
    "ZBMHpqNlZNMVlr"
    "SXpXMUdYNHdnSmVnbG9QR3lNSUcvMVAwbktkTTJzCg==";

// A settings object that passes; each rejection case below changes exactly one part of it.
json valid_settings() {
  return {{"endpoints", {"https://updates.example.com/dravik-update/update.json"}},
          {"pubkey", kPubkey},
          {"windows", {{"installMode", "passive"}}}};
}

TEST(UpdaterSettings, AcceptsTheFormAndEachInstallMode) {
  const auto parsed = parse_updater_settings(valid_settings());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed.value().pubkey, kPubkey);
  // Each of the three install-mode texts must map to its own InstallMode value.
  for (const auto& [text, mode] :
       {std::pair{"basicUi", InstallMode::basic_ui}, std::pair{"quiet", InstallMode::quiet},
        std::pair{"passive", InstallMode::passive}}) {
    json s = valid_settings();
    s["windows"]["installMode"] = text;
    const auto r = parse_updater_settings(s);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r.value().windows_install_mode, mode);
  }
}

// The same key file with each kind of line end, and without a last one.
TEST(UpdaterSettings, TakesAKeyFileByItsStructureWhateverItsLineEnds) {
  const std::string comment = "untrusted comment: minisign public key 63FBB522A082A4B";
  const std::string key = "RWRLKggqUrs/Bnu6A0zj6VM1YkIzW1GX4wgJegloPGyMIG/1P0nKdM2s";
  // LF, CR LF, CR and no final line end: the parser splits on any of them and drops a trailing
  // break, so each file gives exactly two lines.
  for (const std::string& file : {comment + "\n" + key + "\n", comment + "\r\n" + key + "\r\n",
                                  comment + "\r" + key + "\r", comment + "\n" + key}) {
    json s = valid_settings();
    s["pubkey"] = host::test_text::base64(file);
    const auto parsed = parse_updater_settings(s);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  }
}

TEST(UpdaterSettings, RejectsMalformedSettingsNamingThem) {
  // Applies one change to a fresh copy of the valid settings.
  const auto with = [](auto change) {
    json s = valid_settings();
    change(s);
    return s;
  };
  const struct {
    const char* what;
    json settings;
  } cases[] = {
      {"not an object", json::array()},
      {"null", json()},
      {"no endpoints", with([](json& s) { s.erase("endpoints"); })},
      {"empty endpoints", with([](json& s) { s["endpoints"] = json::array(); })},
      {"endpoints not a list", with([](json& s) { s["endpoints"] = "https://a.example/u.json"; })},
      {"endpoint not a text", with([](json& s) { s["endpoints"] = {42}; })},
      {"plain http endpoint",
       with([](json& s) { s["endpoints"] = {"http://a.example/dravik-update/update.json"}; })},
      {"endpoint not a URL", with([](json& s) { s["endpoints"] = {"updates/update.json"}; })},
      {"no pubkey", with([](json& s) { s.erase("pubkey"); })},
      {"pubkey not base64", with([](json& s) { s["pubkey"] = "not base64!"; })},
      {"pubkey of something else", with([](json& s) { s["pubkey"] = "aGVsbG8gd29ybGQ="; })},
      {"pubkey a number", with([](json& s) { s["pubkey"] = 7; })},
      {"unknown install mode", with([](json& s) { s["windows"]["installMode"] = "loud"; })},
      {"install mode not a text", with([](json& s) { s["windows"]["installMode"] = true; })},
      {"windows not an object", with([](json& s) { s["windows"] = "passive"; })},
      {"unknown windows member",
       with([](json& s) { s["windows"]["installerArgs"] = json::array(); })},
      {"unknown member", with([](json& s) { s["dangerousInsecureTransport"] = true; })},
      {"no windows", with([](json& s) { s.erase("windows"); })},
      {"windows without install mode", with([](json& s) { s["windows"] = json::object(); })},
      {"pubkey with a third line", with([](json& s) {
         // The extra line makes three lines, and the parser requires exactly two.
         s["pubkey"] = host::test_text::base64(
             "untrusted comment: "
             "k\nRWRLKggqUrs/Bnu6A0zj6VM1YkIzW1GX4wgJegloPGyMIG/1P0nKdM2s\nmore\n");
       })},
  };
  // Every rejection must carry the common prefix, showing the failure came from the settings
  // check.
  for (const auto& c : cases) {
    const auto parsed = parse_updater_settings(c.settings);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_TRUE(parsed.error().starts_with("invalid updater settings (services.updater): "))
        << parsed.error();
  }
}

// -- conversions ------------------------------------------------------------

TEST(SemVer, ParsesAndRejects) {
  // The build metadata is cut at '+' first and the pre-release at '-' next, which leaves "1.20.3"
  // for the three numbers.
  const auto v = SemVer::parse("1.20.3-beta.1+build.5");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v.value().major, 1u);
  EXPECT_EQ(v.value().minor, 20u);
  EXPECT_EQ(v.value().patch, 3u);
  EXPECT_EQ(v.value().pre, "beta.1");
  EXPECT_EQ(v.value().build, "build.5");
  // Each input breaks a different rule: too few or too many parts, a leading zero in a number or
  // in a numeric pre-release identifier, a non-digit, an empty pre-release, build or identifier
  // segment, a value past 64 bits, or a leading space.
  for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "0.2.x", "0.2.0-", "0.2.0-01", "0.2.0+",
                          "v0.2.0", "0.2.0-a..b", "99999999999999999999.0.0", " 0.2.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(Url, ParsesAndRejects) {
  const auto dev = parse_url("http://127.0.0.1:1420");
  ASSERT_TRUE(dev) << dev.error();
  // With no path given, the text gains "/" and the port is kept.
  EXPECT_EQ(dev.value().text(), "http://127.0.0.1:1420/");
  EXPECT_EQ(parse_url("HTTPS://Updates.Example.COM/a/b?c").value().text(),
            "https://updates.example.com/a/b?c");
  // Each input lacks something the parser requires: "://", a non-empty host, a port of digits
  // within 65535, no credentials, no space, a scheme starting with a letter, or the closing ']'.
  for (const char* bad :
       {"", "127.0.0.1:1420", "http://", "http://:80/", "http://host:99999/", "http://host:x/",
        "http://user@host/", "http://ho st/", "1http://host/", "http://[::1/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorla::package
