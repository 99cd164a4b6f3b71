// The packaged application configuration: constant data generated at build
// time from package/app-config.json and carried in the application context.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla::package {

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // "index.html", a path inside the asset table
  std::string title;
  double width = 800;
  double height = 600;
  bool create = true;
  bool decorations = true;
  bool transparent = false;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool shadow = true;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
  bool skip_taskbar = false;
  bool incognito = false;         // private storage
  bool drag_drop_enabled = true;  // files dropped on the window are reported
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;  // not set: the host decides
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::string pattern = "plain";
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
};

struct BuildConfig {
  std::string frontend_dist;  // "../dist"
  std::string dev_url;  // "http://127.0.0.1:1420/" (converted to a URL when the context is built)
};

struct AppConfig {
  std::string product_name;  // "岚舟"
  std::string version;       // "0.2.0"
  std::string identifier;    // "com.dravik.desktop"
  std::vector<WindowConfig> windows;
  bool tray_icon = false;
  bool with_global_api = false;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> icons;                  // the five package icons, in order
  std::map<std::string, nlohmann::json> services;  // exactly one entry: "updater"

  // The window with this label, or nullptr.
  const WindowConfig* find_window(std::string_view label) const;
};

}  // namespace vorla::package
