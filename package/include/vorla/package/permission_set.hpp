// The commands of the platform services that a page may call, fixed when the
// package is built. Service commands are named "<service>.<command>", for
// example "clipboard.read_text" or "window.toggle_maximize"; the
// application's own commands have no service part and are never checked here.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/result.hpp"

namespace vorla::package {

namespace generated {
struct PackagedManifest;
struct PackagedCapability;
}  // namespace generated

enum class ContentOrigin { local, remote };

struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  ContentOrigin origin = ContentOrigin::local;
  std::string_view url;  // the calling content's address (remote patterns)
};

struct ScopeEntry {
  std::string url;   // e.g. "https://*"
  std::string path;  // path-pattern entries (the file-system service's)
};

struct GlobalScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

class PermissionSet {
 public:
  PermissionSet();
  ~PermissionSet();
  PermissionSet(PermissionSet&&) noexcept;
  PermissionSet& operator=(PermissionSet&&) noexcept;

  // True when the name belongs to a service that has a manifest in the set.
  bool is_service_command(std::string_view command) const;

  // Ok when a grant covers the call; otherwise the error
  // "Command " + command + " not allowed by ACL".
  Result<void> check(std::string_view command, const CommandCaller& caller) const;

  // The allow and deny entries of a service (only "opener" has any).
  const GlobalScope& global_scope(std::string_view service) const;

  // The URL opener's own check: ok within the opener's allow patterns,
  // otherwise "Not allowed to open url " + url.
  Result<void> check_open_url(std::string_view url) const;

  // Every command with an allow grant, ordered by full name.
  std::vector<std::string_view> allowed_commands() const;

  struct Data;  // manifests and resolved grants

 private:
  explicit PermissionSet(std::unique_ptr<Data> data);
  friend Result<PermissionSet> build_permission_set_from(
      std::span<const generated::PackagedManifest>, const generated::PackagedCapability&);
  std::unique_ptr<Data> data_;
};

// Builds the packaged set; fails only when a window pattern does not compile.
Result<PermissionSet> build_permission_set();

// The same from other manifests and another grant (tests, fuzzing).
Result<PermissionSet> build_permission_set_from(
    std::span<const generated::PackagedManifest> manifests,
    const generated::PackagedCapability& grant);

}  // namespace vorla::package
