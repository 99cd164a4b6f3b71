// vorla_gen_permissions: compiles the service manifests and the main
// window's grant into constant C++ data.
//
//   vorla_gen_permissions <services.json> <main.json> <output.cpp>
//
// services.json maps a service name to its manifest:
//   "commands":    every command of the service; each gets the permissions
//                  "allow_<command>" and "deny_<command>";
//   "permissions": further permissions by name: {"allow": [...], "deny": [...],
//                  "scope": {"allow": [{"url": ...}], "deny": [...]}};
//   "sets":        named lists of permission references;
//   "default":     what a grant of "<service>/default" stands for.
// A reference is "name" (same manifest) or "service/name" ("default" names
// the default set). main.json is the grant: window and web-view label
// patterns, local and remote content, and the references it grants.
// Any reference that does not resolve, a command no manifest lists or an
// unknown member fails the build.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generator.hpp"

using vorla::tools::cpp_literal;
using vorla::tools::die;
using vorla::tools::read_file;
using vorla::tools::write_atomically;

using nlohmann::json;

namespace {

json read_json(const char* path) {
  try {
    return json::parse(read_file(path));
  } catch (const json::exception& e) {
    die(std::string(path) + ": " + e.what());
  }
}

bool snake_name(std::string_view name) {
  if (name.empty() || !std::islower(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  }
  return true;
}

std::vector<std::string> texts(const json& value, const std::string& where) {
  if (!value.is_array()) die(where + ": expected a list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) die(where + ": expected a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

void only_members(const json& obj, std::initializer_list<std::string_view> allowed,
                  const std::string& where) {
  if (!obj.is_object()) die(where + ": expected an object");
  for (const auto& [name, value] : obj.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == name;
    if (!known) die(where + "." + name + ": unknown member");
  }
}

struct Scope {
  std::vector<std::pair<std::string, std::string>> allow, deny;
};

struct Permission {
  std::vector<std::string> allow, deny;
  Scope scope;
};

struct Manifest {
  std::set<std::string> commands;
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;
  std::vector<std::string> default_set;
};

std::vector<std::pair<std::string, std::string>> scope_entries(const json& list,
                                                               const std::string& where) {
  if (!list.is_array()) die(where + ": expected a list");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : list) {
    if (!entry.is_object() || entry.size() != 1 || !entry.begin().value().is_string()) {
      die(where +
          ": each scope entry is an object with one text member, such as {\"url\": \"https://*\"}");
    }
    out.emplace_back(entry.begin().key(), entry.begin().value().get<std::string>());
  }
  return out;
}

// Pools of constant data that the spans of the output point into.
struct Output {
  std::vector<std::string> strings;
  std::vector<std::pair<std::string, std::string>> scopes;

  std::string string_span(const std::vector<std::string>& items) {
    const std::size_t at = strings.size();
    strings.insert(strings.end(), items.begin(), items.end());
    return "std::span<const std::string_view>(kStrings + " + std::to_string(at) + ", " +
           std::to_string(items.size()) + ")";
  }
  std::string scope_span(const std::vector<std::pair<std::string, std::string>>& items) {
    const std::size_t at = scopes.size();
    scopes.insert(scopes.end(), items.begin(), items.end());
    return "std::span<const PackagedScopeEntry>(kScopes + " + std::to_string(at) + ", " +
           std::to_string(items.size()) + ")";
  }
};

}  // namespace

int main(int argc, char** argv) {
  vorla::tools::program_name = "vorla_gen_permissions";
  if (argc != 4) die("usage: vorla_gen_permissions <services.json> <main.json> <output.cpp>");
  const json services = read_json(argv[1]);
  const json grant = read_json(argv[2]);
  if (!services.is_object() || services.empty())
    die("services.json: expected an object of manifests");

  std::map<std::string, Manifest> manifests;
  for (const auto& [service, body] : services.items()) {
    const std::string where = "services.json: " + service;
    if (!snake_name(service)) die(where + ": a service name is lower case with underscores");
    only_members(body, {"commands", "permissions", "sets", "default"}, where);
    Manifest m;
    for (const auto& command : texts(body.value("commands", json::array()), where + ".commands")) {
      if (!snake_name(command))
        die(where + ".commands: \"" + command + "\" is not a snake_case name");
      if (!m.commands.insert(command).second)
        die(where + ".commands: \"" + command + "\" is listed twice");
      m.permissions["allow_" + command].allow = {command};
      m.permissions["deny_" + command].deny = {command};
    }
    if (body.contains("permissions")) {
      if (!body["permissions"].is_object()) die(where + ".permissions: expected an object");
      for (const auto& [name, p] : body["permissions"].items()) {
        const std::string pw = where + ".permissions." + name;
        if (!snake_name(name)) die(pw + ": not a snake_case name");
        if (m.permissions.count(name)) die(pw + ": clashes with a command's own permission");
        only_members(p, {"allow", "deny", "scope"}, pw);
        Permission perm;
        perm.allow = texts(p.value("allow", json::array()), pw + ".allow");
        perm.deny = texts(p.value("deny", json::array()), pw + ".deny");
        for (const auto* list : {&perm.allow, &perm.deny}) {
          for (const auto& c : *list) {
            if (!m.commands.count(c)) die(pw + ": \"" + c + "\" is not a command of " + service);
          }
        }
        if (p.contains("scope")) {
          only_members(p["scope"], {"allow", "deny"}, pw + ".scope");
          perm.scope.allow =
              scope_entries(p["scope"].value("allow", json::array()), pw + ".scope.allow");
          perm.scope.deny =
              scope_entries(p["scope"].value("deny", json::array()), pw + ".scope.deny");
        }
        if (perm.allow.empty() && perm.deny.empty() && perm.scope.allow.empty() &&
            perm.scope.deny.empty()) {
          die(pw + ": allows, denies and scopes nothing");
        }
        m.permissions[name] = std::move(perm);
      }
    }
    if (body.contains("sets")) {
      if (!body["sets"].is_object()) die(where + ".sets: expected an object");
      for (const auto& [name, members] : body["sets"].items()) {
        if (!snake_name(name) || name == "default")
          die(where + ".sets." + name + ": not a usable set name");
        if (m.permissions.count(name)) die(where + ".sets." + name + ": clashes with a permission");
        m.sets[name] = texts(members, where + ".sets." + name);
      }
    }
    m.default_set = texts(body.value("default", json::array()), where + ".default");
    manifests[service] = std::move(m);
  }

  // Every reference must name something.
  const auto resolves = [&](const std::string& from, const std::string& ref) {
    std::string service = from, name = ref;
    if (const auto slash = ref.find('/'); slash != std::string::npos) {
      service = ref.substr(0, slash);
      name = ref.substr(slash + 1);
    }
    const auto it = manifests.find(service);
    if (it == manifests.end()) return false;
    return name == "default" || it->second.permissions.count(name) > 0 ||
           it->second.sets.count(name) > 0;
  };
  for (const auto& [service, m] : manifests) {
    for (const auto& [name, members] : m.sets) {
      for (const auto& ref : members) {
        if (!resolves(service, ref))
          die("services.json: " + service + ".sets." + name + ": \"" + ref + "\" names nothing");
      }
    }
    for (const auto& ref : m.default_set) {
      if (!resolves(service, ref))
        die("services.json: " + service + ".default: \"" + ref + "\" names nothing");
    }
  }

  only_members(
      grant, {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"},
      "main.json");
  if (!grant.contains("identifier") || !grant["identifier"].is_string())
    die("main.json.identifier: expected a text");
  if (!grant.contains("local") || !grant["local"].is_boolean())
    die("main.json.local: expected true or false");
  const auto windows = texts(grant.value("windows", json::array()), "main.json.windows");
  const auto webviews = texts(grant.value("webviews", json::array()), "main.json.webviews");
  const auto remote = texts(grant.value("remote", json::array()), "main.json.remote");
  const auto granted = texts(grant.value("permissions", json::array()), "main.json.permissions");
  if (windows.empty() && webviews.empty())
    die("main.json: a grant needs a window or web-view pattern");
  for (const auto& ref : granted) {
    if (ref.find('/') == std::string::npos || !resolves("", ref))
      die("main.json.permissions: \"" + ref + "\" names nothing");
  }

  Output out;
  std::ostringstream perms, sets, manifests_src;
  std::size_t perm_at = 0, set_at = 0;
  for (const auto& [service, m] : manifests) {
    const std::size_t perm_first = perm_at, set_first = set_at;
    for (const auto& [name, p] : m.permissions) {
      perms << "    {" << cpp_literal(name) << ", " << out.string_span(p.allow) << ", "
            << out.string_span(p.deny) << ", " << out.scope_span(p.scope.allow) << ", "
            << out.scope_span(p.scope.deny) << "},\n";
      ++perm_at;
    }
    for (const auto& [name, members] : m.sets) {
      sets << "    {" << cpp_literal(name) << ", " << out.string_span(members) << "},\n";
      ++set_at;
    }
    manifests_src << "    {" << cpp_literal(service)
                  << ", std::span<const PackagedPermission>(kPermissions + " << perm_first << ", "
                  << (perm_at - perm_first) << "), std::span<const PackagedNamedSet>(kSets + "
                  << set_first << ", " << (set_at - set_first) << "), "
                  << out.string_span(m.default_set) << "},\n";
  }
  const std::string cap_windows = out.string_span(windows),
                    cap_webviews = out.string_span(webviews), cap_remote = out.string_span(remote),
                    cap_permissions = out.string_span(granted);

  std::ostringstream src;
  src << "// Generated by vorla_gen_permissions (tools/gen_permissions.cpp) from "
         "permissions/services.json\n"
         "// and permissions/main.json. Do not edit: change those files and rebuild.\n"
         "#include \"packaged_permissions.hpp\"\n\n"
         "namespace vorla::package::generated {\nnamespace {\n\n"
         "constexpr std::string_view kStrings[] = {\n";
  for (const auto& s : out.strings) src << "    " << cpp_literal(s) << ",\n";
  src << "    \"\"};\n\nconstexpr PackagedScopeEntry kScopes[] = {\n";
  for (const auto& [k, v] : out.scopes)
    src << "    {" << cpp_literal(k) << ", " << cpp_literal(v) << "},\n";
  src << "    {}};\n\nconstexpr PackagedPermission kPermissions[] = {\n"
      << perms.str() << "    {}};\n\n"
      << "constexpr PackagedNamedSet kSets[] = {\n"
      << sets.str() << "    {}};\n\n"
      << "constexpr PackagedManifest kManifests[] = {\n"
      << manifests_src.str() << "};\n\n"
      << "}  // namespace\n\n"
      << "const std::span<const PackagedManifest> kPackagedManifests(kManifests);\n\n"
      << "const PackagedCapability kPackagedCapability = {\n    "
      << cpp_literal(grant["identifier"].get<std::string>()) << ",\n    " << cap_windows
      << ",\n    " << cap_webviews << ",\n    " << (grant["local"].get<bool>() ? "true" : "false")
      << ",\n    " << cap_remote << ",\n    " << cap_permissions << ",\n};\n\n"
      << "}  // namespace vorla::package::generated\n";

  write_atomically(argv[3], src.str());
  return 0;
}
