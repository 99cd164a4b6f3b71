// The permission manifests and the main window's grant as constant data,
// written at build time by vorla_gen_permissions from permissions/*.json.
// build_permission_set resolves them into the grants the check reads.
#pragma once

#include <span>
#include <string_view>

namespace vorla::package::generated {

struct PackagedScopeEntry {
  std::string_view key;    // "url", "path"
  std::string_view value;  // "https://*"
};

struct PackagedPermission {
  std::string_view name;                    // "allow_read_text"
  std::span<const std::string_view> allow;  // command names without the service
  std::span<const std::string_view> deny;
  std::span<const PackagedScopeEntry> scope_allow;
  std::span<const PackagedScopeEntry> scope_deny;
};

struct PackagedNamedSet {
  std::string_view name;
  std::span<const std::string_view> members;  // "permission", "set" or "service/name"
};

struct PackagedManifest {
  std::string_view service;
  std::span<const PackagedPermission> permissions;  // sorted by name
  std::span<const PackagedNamedSet> sets;           // sorted by name
  std::span<const std::string_view> default_set;
};

struct PackagedCapability {
  std::string_view identifier;
  std::span<const std::string_view> windows;   // window-label glob patterns
  std::span<const std::string_view> webviews;  // web-view-label glob patterns
  bool local;
  std::span<const std::string_view> remote_urls;  // URL glob patterns of remote content
  std::span<const std::string_view> permissions;  // "service/name" references
};

extern const std::span<const PackagedManifest> kPackagedManifests;  // sorted by service
extern const PackagedCapability kPackagedCapability;

}  // namespace vorla::package::generated
