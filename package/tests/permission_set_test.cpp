/*
 * Tests the `PermissionSet` built from the packaged service manifests and the packaged capability
 * for the main window. The set is built once per suite in `SetUpTestSuite` and shared through a
 * static pointer, and every test checks calls from `kMainPage` or from other callers against it.
 * It grants exactly the `kGranted` commands and refuses others with a fixed message. It knows
 * every manifest command as a service command, even ones it refuses, and limits opened URLs to the
 * opener's scope. Separate tests count each manifest's permissions and sets, and use
 * `build_permission_set_from` with hand-made capabilities for glob patterns, remote origins and
 * denials.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "packaged_permissions.hpp"
#include "vorla/package/permission_set.hpp"

namespace vorla::package {
namespace {

// Everything the window "main" may call, by service.
const std::vector<std::string> kGranted = [] {
  // Listed by service for readability, then flattened into `service.command` strings. The counts
  // are 26 window, 5 webview, 7 app, 4 event, 5 image, 22 menu, 8 path, 1 resource, 11 tray and 2
  // clipboard, then 3, 2, 2 and 4 for the last four services, which comes to 102.
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_service = {
      {"window",
       {"available_monitors",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "cursor_position",
        "list",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "scale_factor",
        "theme",
        "title",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "internal_toggle_maximize"}},
      {"webview", {"list", "position", "size", "internal_toggle_devtools", "set_background_color"}},
      {"app",
       {"name", "version", "platform_version", "identifier", "bundle_type", "register_listener",
        "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "create_default",
        "get",
        "items",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "popup",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_accelerator",
        "set_icon",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_windows_menu_for_nsapp"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"resource", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
        "set_show_menu_on_left_click"}},
      {"clipboard", {"read_text", "write_text"}},
      {"global_shortcut", {"register", "unregister", "is_registered"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  std::vector<std::string> out;
  for (const auto& [service, commands] : by_service) {
    for (const auto& c : commands) out.push_back(service + "." + c);
  }
  return out;
}();

// Window label "main", web view label "main", local content, and the packaged page's URL: the one
// caller the packaged grant is meant for.
const CommandCaller kMainPage{"main", "main", ContentOrigin::local, "vorla://localhost/"};

class PackagedPermissions : public ::testing::Test {
 protected:
  // Built once for the whole suite and deleted in `TearDownTestSuite`.
  static void SetUpTestSuite() {
    auto built = build_permission_set();
    ASSERT_TRUE(built) << built.error();
    set_ = new PermissionSet(std::move(built).value());
  }
  static void TearDownTestSuite() { delete set_; }
  static PermissionSet* set_;
};
PermissionSet* PackagedPermissions::set_ = nullptr;

TEST_F(PackagedPermissions, GrantsExactlyTheListedCommands) {
  // Guards the list itself, so an accidental edit to `kGranted` cannot hide a change in the grant.
  ASSERT_EQ(kGranted.size(), 102u);
  std::vector<std::string> expected = kGranted;
  std::sort(expected.begin(), expected.end());
  const auto allowed = set_->allowed_commands();
  // `allowed_commands` is compared against a sorted copy, so its order counts as well as its
  // contents.
  EXPECT_EQ(std::vector<std::string>(allowed.begin(), allowed.end()), expected);
  for (const auto& command : kGranted) {
    EXPECT_TRUE(set_->is_service_command(command)) << command;
    const auto result = set_->check(command, kMainPage);
    EXPECT_TRUE(result) << command << ": " << result.error();
  }
}

TEST_F(PackagedPermissions, RefusesWhatIsNotGranted) {
  // Among these are ungranted commands of granted services, a set name (`core.default`), a bare
  // service name, an unknown service, and the empty string.
  const char* refused[] = {
      "clipboard.read_image",
      "clipboard.write_html",
      "clipboard.write_image",
      "clipboard.clear",
      "window.start_dragging",
      "window.toggle_maximize",
      "window.hide",
      "window.show",
      "window.close",
      "window.set_size",
      "window.minimize",
      "window.set_title",
      "window.start_resize_dragging",
      "webview.create",
      "webview.print",
      "webview.clear_all_browsing_data",
      "webview.set_zoom",
      "app.hide",
      "app.default_window_icon",
      "app.set_app_theme",
      "global_shortcut.register_all",
      "global_shortcut.unregister_all",
      "opener.open_path",
      "window.no_such_command",
      "core.default",
      "updater",
      "nobody.anything",
      "",
  };
  for (const char* command : refused) {
    const auto result = set_->check(command, kMainPage);
    ASSERT_FALSE(result) << command;
    // The message repeats the command verbatim. For the empty command it therefore has two spaces
    // after "Command".
    EXPECT_EQ(result.error(), std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST_F(PackagedPermissions, EveryFileSystemCommandIsRefused) {
  // The file-system commands are collected from the manifest rather than listed by hand, so any
  // command added there is covered.
  const auto& manifests = generated::kPackagedManifests;
  const auto fs = std::find_if(manifests.begin(), manifests.end(),
                               [](const auto& m) { return m.service == "fs"; });
  ASSERT_NE(fs, manifests.end());
  std::set<std::string> commands;
  for (const auto& p : fs->permissions) {
    for (auto c : p.allow) commands.insert("fs." + std::string(c));
  }
  // A lower bound, so an empty or shrunken manifest cannot pass by checking nothing.
  EXPECT_GE(commands.size(), 20u);
  for (const auto& command : commands) {
    EXPECT_TRUE(set_->is_service_command(command)) << command;
    // Each one is known as a service command yet refused, because nothing from `fs` is granted to
    // main.
    EXPECT_FALSE(set_->check(command, kMainPage)) << command;
  }
}

TEST_F(PackagedPermissions, OnlyTheMainWindowsOwnPageHasGrants) {
  // Window labels match exactly and case-sensitively, so "Main" and "main2" get nothing. The real
  // "main" window with remote content is refused too.
  const CommandCaller others[] = {
      {"settings", "settings", ContentOrigin::local, ""},
      {"Main", "Main", ContentOrigin::local, ""},
      {"main2", "main2", ContentOrigin::local, ""},
      {"", "", ContentOrigin::local, ""},
      {"main", "main", ContentOrigin::remote, "https://example.com/"},
      {"main", "main", ContentOrigin::remote, "http://127.0.0.1:1420/"},
  };
  for (const auto& caller : others) {
    for (const auto& command :
         {"clipboard.read_text", "window.internal_toggle_maximize", "opener.open_url"}) {
      EXPECT_FALSE(set_->check(command, caller)) << command << " from " << caller.window_label;
    }
  }
  // The grant names no web-view pattern, so a web view called "main" in
  // another window gains nothing by its label.
  EXPECT_FALSE(set_->check("clipboard.read_text", {"other", "main", ContentOrigin::local, ""}));
}

TEST_F(PackagedPermissions, ShellCommandsAreNotServiceCommands) {
  // Names without a `service.` prefix are not service commands.
  for (const char* command : {"set_window_opacity", "hide_window", "show_window", "minimize_window",
                              "maximize_window", "close_window"}) {
    EXPECT_FALSE(set_->is_service_command(command)) << command;
  }
  // A dot with no service, a service with no command, and an unknown service are all rejected.
  // `clipboard.read_image` counts, because this depends on the manifests, not on what is granted.
  EXPECT_FALSE(set_->is_service_command(".read_text"));
  EXPECT_FALSE(set_->is_service_command("clipboard"));
  EXPECT_FALSE(set_->is_service_command("nobody.read_text"));
  EXPECT_TRUE(set_->is_service_command("clipboard.read_image"));
}

TEST_F(PackagedPermissions, OpenerScopeAllowsTheFourSchemes) {
  const auto& scope = set_->global_scope("opener");
  std::vector<std::string> allow;
  for (const auto& e : scope.allow) allow.push_back(e.url);
  // The allow entries are compared in order, and the opener scope has no deny entries. Services
  // with no global scope come back with an empty allow list.
  EXPECT_EQ(allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_TRUE(set_->global_scope("clipboard").allow.empty());
  EXPECT_TRUE(set_->global_scope("fs").allow.empty());

  for (const char* url : {"https://example.com/download?x=1", "http://example.com",
                          "mailto:someone@example.com", "tel:+8610123456"}) {
    EXPECT_TRUE(set_->check_open_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                          " https://example.com", "data:text/html,hi", "/etc/passwd", ""}) {
    const auto result = set_->check_open_url(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + url);
  }
}

TEST(PermissionManifests, SizesOfTheSixteenServices) {
  const auto& manifests = generated::kPackagedManifests;
  std::map<std::string_view, std::pair<std::size_t, std::size_t>> sizes;
  std::size_t permissions = 0, sets = 0;
  for (const auto& m : manifests) {
    // Keyed by service, so the order in `kPackagedManifests` does not matter here.
    sizes[m.service] = {m.permissions.size(), m.sets.size()};
    permissions += m.permissions.size();
    sets += m.sets.size();
  }
  const std::map<std::string_view, std::pair<std::size_t, std::size_t>> expected = {
      {"clipboard", {12, 0}},
      {"core", {0, 0}},
      {"app", {28, 0}},
      {"event", {8, 0}},
      {"image", {10, 0}},
      {"menu", {44, 0}},
      {"path", {16, 0}},
      {"resource", {2, 0}},
      {"tray", {22, 0}},
      {"webview", {36, 0}},
      {"window", {152, 0}},
      {"fs", {136, 151}},
      {"global_shortcut", {10, 0}},
      {"opener", {7, 0}},
      {"process", {4, 0}},
      {"updater", {8, 0}},
  };
  // The totals check the same data summed: 495 permissions across all services, and 151 sets, all
  // of them from `fs`.
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(permissions, 495u);
  EXPECT_EQ(sets, 151u);
}

TEST(PermissionSetFrom, BadWindowPatternFailsTheBuild) {
  // An unclosed bracket, a trailing backslash, and a reversed range: each must stop the build with
  // an "invalid glob pattern" message.
  for (std::string_view pattern : {"[main", "main\\", "[z-a]"}) {
    const std::string_view windows[] = {pattern};
    const std::string_view grants[] = {"clipboard/allow_read_text"};
    const generated::PackagedCapability grant{"bad", windows, {}, true, {}, grants};
    const auto built = build_permission_set_from(generated::kPackagedManifests, grant);
    ASSERT_FALSE(built) << pattern;
    EXPECT_NE(built.error().find("invalid glob pattern"), std::string::npos) << built.error();
  }
}

TEST(PermissionSetFrom, PatternsAndDenials) {
  const std::string_view windows[] = {"editor-*"};
  const std::string_view remote[] = {"https://tasks.example.com/*"};
  // `allow_write_text` and `deny_write_text` are granted together, to show which one wins.
  const std::string_view grants[] = {"clipboard/allow_read_text", "clipboard/allow_write_text",
                                     "clipboard/deny_write_text"};
  const generated::PackagedCapability grant{"editors", windows, {}, false, remote, grants};
  auto built = build_permission_set_from(generated::kPackagedManifests, grant);
  ASSERT_TRUE(built) << built.error();
  const PermissionSet& set = built.value();
  // Matches "editor-*" by window label, and has a remote URL under the granted pattern.
  const CommandCaller remote_editor{"editor-1", "editor-1", ContentOrigin::remote,
                                    "https://tasks.example.com/board"};
  EXPECT_TRUE(set.check("clipboard.read_text", remote_editor));
  EXPECT_FALSE(set.check("clipboard.write_text", remote_editor)) << "a denial wins over an allow";
  // With a remote URL list and a false flag, the same window showing local content is refused.
  EXPECT_FALSE(set.check("clipboard.read_text", {"editor-1", "", ContentOrigin::local, ""}))
      << "remote only";
  EXPECT_FALSE(set.check("clipboard.read_text",
                         {"editor-1", "", ContentOrigin::remote, "https://evil.example/"}));
  EXPECT_FALSE(set.check("clipboard.read_text",
                         {"viewer", "", ContentOrigin::remote, "https://tasks.example.com/"}));
}

}  // namespace
}  // namespace vorla::package
