// The updater service's settings, converted from the configuration's
// "updater" entry when the service is installed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorla/result.hpp"

namespace vorla::package {

enum class InstallMode { basic_ui, quiet, passive };

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS manifest addresses
  std::string pubkey;                  // base64 of a minisign public-key file
  InstallMode windows_install_mode = InstallMode::passive;
};

// Malformed settings give an error whose text names the updater's settings.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings);

}  // namespace vorla::package
