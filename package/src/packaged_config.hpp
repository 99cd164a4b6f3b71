// The configuration as constant data, written at build time by
// vorla_gen_app_config from package/app-config.json. The context build copies
// it into an AppConfig value by value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorla::package::generated {

struct PackagedWindow {
  std::string_view label, url, title;
  double width, height;
  bool create, decorations, transparent, center, resizable, maximizable, minimizable, closable,
      focus, visible, shadow, always_on_top, fullscreen, maximized, skip_taskbar, incognito,
      drag_drop_enabled, zoom_hotkeys_enabled;
  std::int8_t devtools;  // -1 not set, 0 off, 1 on
};

struct PackagedHeader {
  std::string_view name, value;
};

struct PackagedConfig {
  std::string_view product_name, version, identifier;
  std::span<const PackagedWindow> windows;
  bool tray_icon, with_global_api;

  bool has_csp, has_dev_csp;
  std::string_view csp, dev_csp;
  bool dangerous_disable_asset_csp_modification, freeze_prototype, asset_protocol_enabled;
  std::span<const std::string_view> asset_protocol_scope;
  std::string_view pattern;
  std::span<const std::string_view> capabilities;
  std::span<const PackagedHeader> headers;

  std::string_view frontend_dist, dev_url;
  std::span<const std::string_view> icons;

  std::span<const std::string_view> updater_endpoints;
  std::string_view updater_pubkey;
  std::string_view updater_install_mode;

  std::string_view authors, description, crate_name;
  std::span<const std::uint8_t> window_icon_rgba;
  std::uint32_t window_icon_width, window_icon_height;
};

extern const PackagedConfig kPackagedConfig;

}  // namespace vorla::package::generated
