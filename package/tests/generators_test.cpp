// The generators are the gate for packaged values: a bad value must fail the
// build with a message that says which one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `status` is -1 when the command did not exit normally, for example when it was killed by a
// signal.
struct Outcome {
  int status;
  std::string stderr_text;
};

class Generators : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. `TearDown` removes the folder after each
    // test, so tests in one process start empty.
    dir_ = fs::temp_directory_path() / ("vorla-gen-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const fs::path& p, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a generator reads it.
    std::ofstream(p, std::ios::binary) << text;
  }

  Outcome run(const std::string& command) {
    const fs::path err = dir_ / "stderr.txt";
    // `std::system` returns a wait status, decoded below. Standard output is discarded, and
    // standard error goes to a file in `dir_` so messages can be checked.
    const int raw = std::system((command + " >/dev/null 2>'" + err.string() + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(err)};
  }

  // Argument order for the config generator: configuration file, repository root, update host,
  // output file. Each is single-quoted for the shell.
  Outcome gen_config(const json& config, const std::string& host = "updates.example.com") {
    write(dir_ / "app-config.json", config.dump());
    return run(std::string("'") + VORLA_GEN_APP_CONFIG + "' '" +
               (dir_ / "app-config.json").string() + "' '" + VORLA_REPO_ROOT + "' '" + host +
               "' '" + (dir_ / "out.cpp").string() + "'");
  }

  // The repository's configuration, adjusted so it can be used from the temporary folder, is the
  // passing baseline every case starts from.
  static json packaged_config() {
    json c = json::parse(read(fs::path(VORLA_REPO_ROOT) / "package/app-config.json"));
    // Absolute path for the same reason as `frontendDist`: a relative one would resolve inside
    // `dir_`.
    c["services"]["updater"]["pubkeyFile"] =
        (fs::path(VORLA_REPO_ROOT) / "package/keys/update-dev.pub").string();
    // Paths in the configuration are relative to its folder, which here is a temporary one.
    c["build"]["frontendDist"] = (fs::path(VORLA_REPO_ROOT) / "dist").string();
    return c;
  }

  fs::path dir_;
};

TEST_F(Generators, PackagedConfigurationPasses) {
  const Outcome r = gen_config(packaged_config());
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  // The update host given on the command line has to appear in the generated endpoint URL.
  EXPECT_NE(read(dir_ / "out.cpp").find("https://updates.example.com/dravik-update/update.json"),
            std::string::npos);
}

TEST_F(Generators, BadConfigurationValuesFailTheBuild) {
  // Copies the baseline and applies one change, so each case differs from a passing configuration
  // by exactly one value, and the message is attributable to it.
  const auto with = [](auto change) {
    json c = packaged_config();
    change(c);
    return c;
  };
  const struct {
    const char* what;
    json config;
    const char* named;  // part of the message
  } cases[] = {
      {"version", with([](json& c) { c["version"] = "0.2"; }), "app-config.version"},
      {"identifier", with([](json& c) { c["identifier"] = "desktop"; }), "app-config.identifier"},
      {"unknown member", with([](json& c) { c["bundle"] = json::object(); }), "app-config.bundle"},
      {"unknown window member", with([](json& c) { c["app"]["windows"][0]["opacity"] = 1; }),
       "windows[0].opacity"},
      {"width type", with([](json& c) { c["app"]["windows"][0]["width"] = "800"; }),
       "windows[0].width"},
      {"missing title", with([](json& c) { c["app"]["windows"][0].erase("title"); }),
       "windows[0].title"},
      {"window url", with([](json& c) { c["app"]["windows"][0]["url"] = "https://example.com/"; }),
       "windows[0].url"},
      {"dev url", with([](json& c) { c["build"]["devUrl"] = "127.0.0.1:1420"; }), "build.devUrl"},
      {"missing icon", with([](json& c) { c["icons"][2] = "icons/none.png"; }), "icons"},
      {"http endpoint", with([](json& c) {
         // Plain http is refused, and the message names the updater.
         c["services"]["updater"]["endpoints"] = {
             "http://${VORLA_UPDATE_HOST}/dravik-update/update.json"};
       }),
       "updater"},
      {"endpoint path", with([](json& c) {
         // The host placeholder is kept but the path is changed, and that is refused.
         c["services"]["updater"]["endpoints"] = {"https://${VORLA_UPDATE_HOST}/update.json"};
       }),
       "endpoints"},
      {"two endpoints", with([](json& c) {
         // Appending a second endpoint to the baseline list is refused.
         c["services"]["updater"]["endpoints"].push_back(
             "https://b.example/dravik-update/update.json");
       }),
       "endpoints"},
      {"not a key file", with([](json& c) {
         // An existing file that is JSON rather than a key file has to be recognised by its
         // content.
         c["services"]["updater"]["pubkeyFile"] =
             std::string(VORLA_REPO_ROOT) + "/package/app-config.json";
       }),
       "pubkey is not a minisign public-key file"},
      {"install mode",
       with([](json& c) { c["services"]["updater"]["windows"]["installMode"] = "loud"; }),
       "installMode"},
      {"csp type", with([](json& c) { c["app"]["security"]["csp"] = 1; }), "security.csp"},
      {"pattern", with([](json& c) { c["app"]["security"]["pattern"] = "isolation"; }),
       "security.pattern"},
      // values the host cannot carry out
      {"no shadow", with([](json& c) { c["app"]["windows"][0]["shadow"] = false; }),
       "windows[0].shadow: false is not supported"},
      {"not maximizable", with([](json& c) { c["app"]["windows"][0]["maximizable"] = false; }),
       "windows[0].maximizable: false"},
      {"not minimizable", with([](json& c) { c["app"]["windows"][0]["minimizable"] = false; }),
       "windows[0].minimizable: false"},
      {"zoom keys", with([](json& c) { c["app"]["windows"][0]["zoomHotkeysEnabled"] = true; }),
       "zoomHotkeysEnabled: true"},
      {"tray icon", with([](json& c) { c["app"]["trayIcon"] = true; }),
       "app.trayIcon: true is not supported"},
      {"global api", with([](json& c) { c["app"]["withGlobalApi"] = true; }),
       "app.withGlobalApi: true"},
      {"a csp", with([](json& c) { c["app"]["security"]["csp"] = "default-src 'self'"; }),
       "security.csp: \"default-src 'self'\" is not supported"},
      {"a dev csp", with([](json& c) { c["app"]["security"]["devCsp"] = "default-src *"; }),
       "security.devCsp"},
      {"asset protocol",
       with([](json& c) { c["app"]["security"]["assetProtocol"]["enabled"] = true; }),
       "assetProtocol.enabled: true"},
      {"asset scope",
       with([](json& c) { c["app"]["security"]["assetProtocol"]["scope"] = {"$HOME/**"}; }),
       "assetProtocol.scope: [\"$HOME/**\"]"},
      {"capabilities",
       with([](json& c) { c["app"]["security"]["capabilities"] = {"main_window"}; }),
       "security.capabilities"},
      {"headers", with([](json& c) {
         c["app"]["security"]["headers"] = {{"X-Frame-Options", "DENY"}};
       }),
       "security.headers"},
      {"another output folder", with([](json& c) { c["build"]["frontendDist"] = "../out"; }),
       "build.frontendDist: \"../out\""},
  };
  // The exit status must be exactly 1, not merely non-zero, and standard error must contain the
  // case's named text.
  for (const auto& c : cases) {
    const Outcome r = gen_config(c.config);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.stderr_text.find(c.named), std::string::npos) << c.what << ": " << r.stderr_text;
  }
}

// What the host carries out builds, and the generated data holds it.
TEST_F(Generators, SettingsTheHostAppliesBuild) {
  // Options that the host does carry out are set to non-default values here. Each must be accepted
  // and appear as a field initialiser in the generated source.
  json c = packaged_config();
  auto& window = c["app"]["windows"][0];
  window["incognito"] = true;
  window["fullscreen"] = true;
  window["dragDropEnabled"] = false;
  c["app"]["security"]["freezePrototype"] = true;
  const Outcome r = gen_config(c);
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  const std::string out = read(dir_ / "out.cpp");
  for (const char* field : {".fullscreen = true", ".incognito = true", ".drag_drop_enabled = false",
                            ".freeze_prototype = true"}) {
    EXPECT_NE(out.find(field), std::string::npos) << field;
  }
}

// The packaged key file with other line ends, or none at the end, is the same key.
TEST_F(Generators, AKeyFileIsTakenByItsStructureNotItsLength) {
  // The key file's first line is its comment and the rest is the key line. Trailing CR and LF are
  // stripped so the file can be rebuilt with CRLF line ends, and once with no final newline.
  const std::string key = read(fs::path(VORLA_REPO_ROOT) / "package/keys/update-dev.pub");
  const auto first = key.find('\n');
  const std::string comment = key.substr(0, first);
  std::string line = key.substr(first + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (const std::string& text : {comment + "\r\n" + line + "\r\n", comment + "\n" + line}) {
    write(dir_ / "other.pub", text);
    json c = packaged_config();
    c["services"]["updater"]["pubkeyFile"] = (dir_ / "other.pub").string();
    const Outcome r = gen_config(c);
    EXPECT_EQ(r.status, 0) << r.stderr_text;
  }
}

TEST_F(Generators, BadUpdateHostFailsTheBuild) {
  // The cases are an empty host, a host with a scheme, one with a path, and one with capitals.
  // Each is refused, and the message names the host variable.
  for (const char* host :
       {"", "https://updates.example.com", "updates.example.com/x", "Updates.Example.com"}) {
    const Outcome r = gen_config(packaged_config(), host);
    EXPECT_EQ(r.status, 1) << host;
    EXPECT_NE(r.stderr_text.find("VORLA_UPDATE_HOST"), std::string::npos) << r.stderr_text;
  }
}

TEST_F(Generators, PermissionReferencesMustResolve) {
  const fs::path root = VORLA_REPO_ROOT;
  const json services = json::parse(read(root / "permissions/services.json"));
  const json main = json::parse(read(root / "permissions/main.json"));
  // Argument order for the permission generator: services file, main capability file, output file.
  const auto gen = [&](const json& s, const json& m) {
    write(dir_ / "services.json", s.dump());
    write(dir_ / "main.json", m.dump());
    return run(std::string("'") + VORLA_GEN_PERMISSIONS + "' '" +
               (dir_ / "services.json").string() + "' '" + (dir_ / "main.json").string() + "' '" +
               (dir_ / "out.cpp").string() + "'");
  };
  // The unmodified files are the passing baseline.
  EXPECT_EQ(gen(services, main).status, 0);

  json bad_grant = main;
  // A grant naming a permission the service does not define must fail, with that name in the
  // message.
  bad_grant["permissions"].push_back("clipboard/allow_read_everything");
  EXPECT_NE(gen(services, bad_grant).stderr_text.find("allow_read_everything"), std::string::npos);

  json bad_default = services;
  // A service's default set naming an unknown permission must fail the build.
  bad_default["core"]["default"].push_back("window/nothing");
  EXPECT_EQ(gen(bad_default, main).status, 1);

  json bad_command = services;
  // A permission allowing a command the service lacks must fail, naming the command.
  bad_command["opener"]["permissions"]["allow_everything"] = {{"allow", {"open_anything"}}};
  EXPECT_NE(gen(bad_command, main).stderr_text.find("open_anything"), std::string::npos);

  json no_window = main;
  // A capability with an empty window list must fail.
  no_window["windows"] = json::array();
  EXPECT_EQ(gen(services, no_window).status, 1);
}

// A generator replaces its output whole: a build (or an editor) that still
// holds the old file keeps seeing it complete, and nothing half-written or
// temporary stays beside it.
TEST_F(Generators, OutputIsReplacedNotRewrittenInPlace) {
  const fs::path root = VORLA_REPO_ROOT;
  fs::copy_file(root / "permissions/services.json", dir_ / "services.json");
  fs::copy_file(root / "permissions/main.json", dir_ / "main.json");
  const std::string permissions =
      std::string("'") + VORLA_GEN_PERMISSIONS + "' '" + (dir_ / "services.json").string() + "' '" +
      (dir_ / "main.json").string() + "' '" + (dir_ / "out.cpp").string() + "'";
  write(dir_ / "app-config.json", packaged_config().dump());
  const std::string config = std::string("'") + VORLA_GEN_APP_CONFIG + "' '" +
                             (dir_ / "app-config.json").string() + "' '" + VORLA_REPO_ROOT +
                             "' 'updates.example.com' '" + (dir_ / "out.cpp").string() + "'";
  for (const std::string& command : {permissions, config}) {
    // Both files are removed because `create_hard_link` fails if `held.cpp` already exists, as it
    // does from the previous iteration.
    fs::remove(dir_ / "out.cpp");
    fs::remove(dir_ / "held.cpp");
    write(dir_ / "out.cpp", "old");
    // `held.cpp` shares its file with `out.cpp`. A generator that wrote into `out.cpp` in place
    // would change `held.cpp` too. Only a new file put under the `out.cpp` name leaves `held.cpp`
    // reading "old".
    fs::create_hard_link(dir_ / "out.cpp", dir_ / "held.cpp");
    const Outcome r = run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.stderr_text;
    EXPECT_EQ(read(dir_ / "held.cpp"), "old") << command;
    EXPECT_NE(read(dir_ / "out.cpp").find("namespace vorla::package::generated"), std::string::npos)
        << command;
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp.partial")) << command;
  }
}

}  // namespace
