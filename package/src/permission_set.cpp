/*
 * Resolves the packaged capability's permission references through the service manifests into
 * per-command allow and deny grants plus scopes, then answers command and open-URL checks from
 * them. build_permission_set_from runs a Resolver over the references. The Resolver follows named
 * sets and default sets across manifests and collects each distinct permission once. Each
 * permission's commands then become "service.command" keys, each holding a Grant with the
 * capability's glob patterns compiled. A scope goes to a per-permission map when its permission
 * also lists commands, and to a per-service map otherwise; the "opener" service's URL scope is
 * compiled into its own allow and deny lists. Checks afterwards only read the built Data.
 */
#include "vorla/package/permission_set.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "glob.hpp"
#include "packaged_permissions.hpp"

namespace vorla::package {

namespace {

using generated::PackagedCapability;
using generated::PackagedManifest;
using generated::PackagedPermission;

struct Grant {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  bool local = false;
  std::vector<GlobPattern> remote_urls;
  std::optional<std::string> scope_ref;

  // A caller is covered when its window label or its web-view label matches one of the patterns.
  // It must then also pass the origin test: for local content the grant must allow local content,
  // and for any other origin its URL must match a remote pattern. Empty label lists cover no
  // caller at all.
  bool covers(const CommandCaller& caller) const noexcept {
    const auto any = [](const std::vector<GlobPattern>& patterns, std::string_view text) {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const GlobPattern& p) { return p.matches(text); });
    };
    if (!any(windows, caller.window_label) && !any(webviews, caller.webview_label)) return false;
    return caller.origin == ContentOrigin::local ? local : any(remote_urls, caller.url);
  }
};

// Linear scan that returns the first item with that name, or null; it does not rely on the
// manifests being sorted.
template <class T>
const T* find_by_name(std::span<const T> items, std::string_view name) {
  for (const T& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

const PackagedManifest* find_manifest(std::span<const PackagedManifest> manifests,
                                      std::string_view service) {
  for (const PackagedManifest& m : manifests) {
    if (m.service == service) return &m;
  }
  return nullptr;
}

// Only the key "url" fills the url field; every other key, "path" included, fills the path field.
ScopeEntry scope_entry(const generated::PackagedScopeEntry& e) {
  ScopeEntry out;
  (e.key == "url" ? out.url : out.path) = std::string(e.value);
  return out;
}

// The permissions a reference stands for: a permission itself, a named set's
// members or a manifest's default set, followed through other manifests.
class Resolver {
 public:
  explicit Resolver(std::span<const PackagedManifest> manifests) : manifests_(manifests) {}

  // A reference with a slash names its service, as "clipboard/allow_read_text"; without one it is
  // taken relative to from_service. The top-level call passes an empty service, so a bare name
  // there is looked up under an empty service name. A name that is both a permission and a set
  // resolves as the permission.
  Result<void> add(std::string_view from_service, std::string_view ref) {
    std::string_view service = from_service, name = ref;
    if (const auto slash = ref.find('/'); slash != std::string_view::npos) {
      service = ref.substr(0, slash);
      name = ref.substr(slash + 1);
    }
    const PackagedManifest* manifest = find_manifest(manifests_, service);
    if (manifest == nullptr)
      return fail("permission \"" + std::string(ref) + "\" names no service manifest");
    // The visited key is fully qualified, so "x" inside service s and "s/x" count as the same
    // reference, and each permission lands in found_ at most once.
    const std::string key = std::string(service) + "/" + std::string(name);
    if (!visited_.insert(key).second) return {};  // already in, or a cycle
    if (name == "default") return add_all(service, manifest->default_set);
    if (const auto* permission = find_by_name(manifest->permissions, name)) {
      // The service view points into the packaged manifest, not into this resolver.
      found_.emplace_back(manifest->service, permission);
      return {};
    }
    if (const auto* set = find_by_name(manifest->sets, name)) return add_all(service, set->members);
    return fail("permission \"" + key + "\" is not in the manifest of " + std::string(service));
  }

  const std::vector<std::pair<std::string_view, const PackagedPermission*>>& found() const {
    return found_;
  }

 private:
  // Stops at the first failing reference; the caller then discards the whole build.
  Result<void> add_all(std::string_view service, std::span<const std::string_view> refs) {
    for (std::string_view r : refs) {
      if (auto ok = add(service, r); !ok) return ok;
    }
    return {};
  }

  std::span<const PackagedManifest> manifests_;
  std::set<std::string> visited_;
  std::vector<std::pair<std::string_view, const PackagedPermission*>> found_;
};

// All or nothing: the first pattern that fails to compile fails the whole list.
Result<std::vector<GlobPattern>> compile_all(std::span<const std::string_view> patterns) {
  std::vector<GlobPattern> out;
  for (std::string_view p : patterns) {
    auto compiled = GlobPattern::compile(p);
    if (!compiled) return fail(compiled.error());
    out.push_back(std::move(compiled).value());
  }
  return out;
}

}  // namespace

// Keys of allowed and denied are "service.command"; std::less<> lets check look them up by
// string_view without building a std::string.
struct PermissionSet::Data {
  std::span<const PackagedManifest> manifests;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::string, GlobalScope, std::less<>> command_scopes;  // by "service/permission"
  std::map<std::string, GlobalScope, std::less<>> global_scopes;   // by service
  std::vector<GlobPattern> open_url_allow, open_url_deny;
};

// The special members are defined here, where Data is complete, because unique_ptr's deleter needs
// the full type. A default-built set has no manifests and no grants, so it refuses every command
// and URL.
PermissionSet::PermissionSet() : data_(std::make_unique<Data>()) {}
PermissionSet::PermissionSet(std::unique_ptr<Data> data) : data_(std::move(data)) {}
PermissionSet::~PermissionSet() = default;
PermissionSet::PermissionSet(PermissionSet&&) noexcept = default;
PermissionSet& PermissionSet::operator=(PermissionSet&&) noexcept = default;

// For "clipboard.read_text" the service is "clipboard"; a command with no dot, or one starting
// with a dot, is never a service command.
bool PermissionSet::is_service_command(std::string_view command) const {
  const auto dot = command.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return find_manifest(data_->manifests, command.substr(0, dot)) != nullptr;
}

// Deny wins: a command passes only if no denied grant covers the caller and some allowed grant
// does, so a command absent from the allowed map is always refused.
Result<void> PermissionSet::check(std::string_view command, const CommandCaller& caller) const {
  const auto covered = [&](const auto& map) {
    const auto it = map.find(command);
    return it != map.end() && std::any_of(it->second.begin(), it->second.end(),
                                          [&](const Grant& g) { return g.covers(caller); });
  };
  if (!covered(data_->denied) && covered(data_->allowed)) return {};
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

// A service without a global scope gets one shared empty scope, so callers always receive a valid
// reference.
const GlobalScope& PermissionSet::global_scope(std::string_view service) const {
  static const GlobalScope kNone;
  const auto it = data_->global_scopes.find(service);
  return it == data_->global_scopes.end() ? kNone : it->second;
}

// Same deny-first rule as check; with no opener allow entries every URL is refused.
Result<void> PermissionSet::check_open_url(std::string_view url) const {
  const auto any = [&](const std::vector<GlobPattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(url); });
  };
  if (!any(data_->open_url_deny) && any(data_->open_url_allow)) return {};
  return fail("Not allowed to open url " + std::string(url));
}

// Names come out in the map's sorted order and view the map's own keys, so they stay valid only
// while this set lives unchanged.
std::vector<std::string_view> PermissionSet::allowed_commands() const {
  std::vector<std::string_view> out;
  for (const auto& [name, grants] : data_->allowed) out.push_back(name);
  return out;
}

Result<PermissionSet> build_permission_set_from(std::span<const PackagedManifest> manifests,
                                                const PackagedCapability& grant) {
  auto data = std::make_unique<PermissionSet::Data>();
  data->manifests = manifests;

  Resolver resolver(manifests);
  for (std::string_view ref : grant.permissions) {
    if (auto ok = resolver.add({}, ref); !ok) return fail(ok.error());
  }

  // Each entry gets its own grant with patterns compiled now, so no check
  // ever compiles one.
  const auto make_grant = [&]() -> Result<Grant> {
    Grant g;
    auto windows = compile_all(grant.windows);
    if (!windows) return fail(windows.error());
    auto webviews = compile_all(grant.webviews);
    if (!webviews) return fail(webviews.error());
    auto remote = compile_all(grant.remote_urls);
    if (!remote) return fail(remote.error());
    g.windows = std::move(windows).value();
    g.webviews = std::move(webviews).value();
    g.remote_urls = std::move(remote).value();
    g.local = grant.local;
    return g;
  };

  for (const auto& [service, permission] : resolver.found()) {
    const bool has_commands = !permission->allow.empty() || !permission->deny.empty();
    const bool has_scope = !permission->scope_allow.empty() || !permission->scope_deny.empty();
    std::optional<std::string> scope_ref;
    // A permission that lists commands keeps its scope under "service/permission", and every grant
    // it produces carries that key in scope_ref. A scope-only permission adds to its service's
    // global scope, which several permissions can extend.
    if (has_scope) {
      GlobalScope& scope = has_commands
                               ? data->command_scopes[*(scope_ref = std::string(service) + "/" +
                                                                    std::string(permission->name))]
                               : data->global_scopes[std::string(service)];
      for (const auto& e : permission->scope_allow) scope.allow.push_back(scope_entry(e));
      for (const auto& e : permission->scope_deny) scope.deny.push_back(scope_entry(e));
    }
    // Every listed command gets a fresh grant built from the same capability patterns, compiled
    // again each time.
    for (auto [list, map] : {std::pair{permission->allow, &data->allowed},
                             std::pair{permission->deny, &data->denied}}) {
      for (std::string_view command : list) {
        auto g = make_grant();
        if (!g) return fail(g.error());
        g.value().scope_ref = scope_ref;
        (*map)[std::string(service) + "." + std::string(command)].push_back(std::move(g).value());
      }
    }
  }

  // Only url entries of the opener's global scope become open-URL patterns; path entries are
  // skipped, and opener scopes kept per permission in command_scopes are not read here.
  if (const auto it = data->global_scopes.find("opener"); it != data->global_scopes.end()) {
    for (auto [entries, patterns] : {std::pair{&it->second.allow, &data->open_url_allow},
                                     std::pair{&it->second.deny, &data->open_url_deny}}) {
      for (const ScopeEntry& e : *entries) {
        if (e.url.empty()) continue;
        auto compiled = GlobPattern::compile(e.url);
        if (!compiled) return fail(compiled.error());
        patterns->push_back(std::move(compiled).value());
      }
    }
  }
  return PermissionSet(std::move(data));
}

Result<PermissionSet> build_permission_set() {
  return build_permission_set_from(generated::kPackagedManifests, generated::kPackagedCapability);
}

}  // namespace vorla::package
