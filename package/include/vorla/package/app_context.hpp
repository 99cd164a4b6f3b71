// The packaged application context that the desktop shell runs with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/package/app_config.hpp"
#include "vorla/package/assets.hpp"
#include "vorla/package/permission_set.hpp"
#include "vorla/result.hpp"

namespace vorla::package {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static Result<SemVer> parse(std::string_view text);
};

struct PackageInfo {
  std::string name;  // "岚舟"
  SemVer version;    // 0.2.0
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;  // "vorla"
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // constant data, used in place
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Icon> app_icon;  // none
  Icon default_window_icon;      // 16 x 16 RGBA, 1,024 bytes
  PermissionSet permissions;
  std::unique_ptr<Assets> assets;
  std::vector<std::string> page_scripts;  // none
};

// Assembles the context in order: configuration, asset table, package
// information, permission set, then the rest.
Result<AppContext> build_app_context();

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits
// for it. The error's text is the whole report for the standard error stream
// ("unable to create thread with 8MiB stack: …", or the build's own report
// followed by the line saying the context failed while being created).
Result<AppContext> build_app_context_on_thread();

}  // namespace vorla::package
