// The update site's manifest and what the updater makes of it, apart from
// the transport.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorla/result.hpp"

namespace vorla::host {

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;        // the package for this system
  std::string signature;  // minisign signature of the package (file text or its base64)
};

// The manifest's key for this system, e.g. "linux-x86_64".
std::string update_target();

// Reads {version, notes, pub_date, platforms: {<target>: {url, signature}}}.
// Nothing when the manifest's version is not newer than `current_version`;
// an error when the manifest is malformed or names no package for `target`.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view json_text,
                                                        std::string_view current_version,
                                                        std::string_view target);

// Update traffic goes over HTTPS; plain HTTP only to this machine (tests).
bool is_allowed_update_url(std::string_view url);

// -1, 0 or 1 by semantic-version precedence; nothing for a text that is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace vorla::host
