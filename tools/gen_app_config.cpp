// vorla_gen_app_config: turns package/app-config.json into constant C++ data.
//
//   vorla_gen_app_config <app-config.json> <repo-root> <update-host> <output.cpp>
//
// Every value is checked here, so a bad configuration fails the build rather
// than the program's start: unknown or missing members, wrong types, a
// version that is no semantic version, a development address or update
// endpoint that is no URL, an endpoint that is not HTTPS or not the update
// manifest's path, a public key that is not a minisign public-key file, a
// missing icon, a window icon that is not 16 x 16 RGBA, and any value that
// the host cannot carry out (shadow off, a tray icon, a content security
// policy, extra headers, ...), named with the reason.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url.hpp"
#include "vorla/package/app_context.hpp"
#include "vorla/package/updater_settings.hpp"

#include "generator.hpp"

using vorla::tools::cpp_literal;
using vorla::tools::die;
using vorla::tools::read_file;
using vorla::tools::write_atomically;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kManifestPath = "/dravik-update/update.json";
constexpr std::string_view kHostPlaceholder = "${VORLA_UPDATE_HOST}";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// An object whose members are taken one by one; whatever is left over when
// the reader is done is an unknown member and fails the build.
class Obj {
 public:
  Obj(const json& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) die(where_ + ": expected an object");
  }
  ~Obj() noexcept(false) {
    for (const auto& [name, v] : value_.items()) {
      if (!taken_.count(name)) die(where_ + "." + name + ": unknown member");
    }
  }
  const json& member(const std::string& name, json::value_t type) {
    const auto it = value_.find(name);
    if (it == value_.end()) die(where_ + "." + name + ": missing");
    taken_.insert(name);
    const bool numeric =
        type == json::value_t::number_float &&
        (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float());
    if (it->type() != type && !numeric)
      die(where_ + "." + name + ": expected " + json(type).type_name());
    return *it;
  }
  std::string text(const std::string& name) {
    return member(name, json::value_t::string).get<std::string>();
  }
  std::string nonempty_text(const std::string& name) {
    std::string t = text(name);
    if (t.empty()) die(where_ + "." + name + ": must not be empty");
    return t;
  }
  bool flag(const std::string& name) { return member(name, json::value_t::boolean).get<bool>(); }
  double number(const std::string& name) {
    return member(name, json::value_t::number_float).get<double>();
  }
  std::vector<std::string> texts(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& item : member(name, json::value_t::array)) {
      if (!item.is_string()) die(where_ + "." + name + ": expected a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  // null or a text
  std::optional<std::string> optional_text(const std::string& name) {
    const auto it = value_.find(name);
    if (it == value_.end()) die(where_ + "." + name + ": missing");
    taken_.insert(name);
    if (it->is_null()) return std::nullopt;
    if (!it->is_string()) die(where_ + "." + name + ": expected null or a text");
    return it->get<std::string>();
  }
  bool has(const std::string& name) const { return value_.contains(name); }
  std::string path(const std::string& name) const { return where_ + "." + name; }

 private:
  const json& value_;
  std::string where_;
  std::set<std::string> taken_;
};

std::string text_list(std::string_view name, const std::vector<std::string>& items) {
  std::string out = "constexpr std::string_view " + std::string(name) + "[] = {";
  for (const auto& item : items) out += cpp_literal(item) + ", ";
  if (items.empty())
    out += "\"\"";  // a zero-length array is not C++; the span below takes none of it
  return out + "};\n";
}

std::string span_of(std::string_view name, std::size_t count) {
  return "std::span<const std::string_view>(" + std::string(name) + ", " + std::to_string(count) +
         ")";
}

// A setting that this host cannot carry out fails the build, naming the value
// and why, rather than building a program that quietly does otherwise.
void refuse_unless(bool honoured, const std::string& where, const json& value,
                   const std::string& why) {
  if (!honoured) die(where + ": " + value.dump() + " is not supported by this host: " + why);
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.')
    return false;
  for (char c : host) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
      return false;
    }
  }
  return true;
}

bool reverse_domain(std::string_view id) {
  int labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label =
        id.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty()) return false;
    for (char c : label) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    start = dot + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorla::tools::program_name = "vorla_gen_app_config";
  if (argc != 5)
    die("usage: vorla_gen_app_config <app-config.json> <repo-root> <update-host> <output.cpp>");
  const fs::path config_path = argv[1];
  const fs::path root = argv[2];
  const std::string update_host = argv[3];
  const fs::path output = argv[4];
  if (!valid_host(update_host)) die("VORLA_UPDATE_HOST \"" + update_host + "\" is not a host name");

  json doc;
  try {
    doc = json::parse(read_file(config_path));
  } catch (const json::exception& e) {
    die(config_path.string() + ": " + e.what());
  }

  std::ostringstream src;
  std::ostringstream body;  // the kPackagedConfig initialiser
  src << "// Generated by vorla_gen_app_config (tools/gen_app_config.cpp) from "
         "package/app-config.json.\n"
         "// Do not edit: change the configuration and rebuild.\n"
         "#include \"packaged_config.hpp\"\n\n"
         "namespace vorla::package::generated {\nnamespace {\n\n";
  {
    Obj top(doc, "app-config");
    const std::string product = top.nonempty_text("productName");
    const std::string version = top.text("version");
    if (auto v = vorla::package::SemVer::parse(version); !v)
      die("app-config.version: " + v.error());
    const std::string identifier = top.text("identifier");
    if (!reverse_domain(identifier))
      die("app-config.identifier: \"" + identifier + "\" is not in reverse-domain form");
    body << "    .product_name = " << cpp_literal(product)
         << ",\n    .version = " << cpp_literal(version)
         << ",\n    .identifier = " << cpp_literal(identifier) << ",\n";

    Obj pkg(top.member("package", json::value_t::object), "app-config.package");
    const std::string crate = pkg.nonempty_text("name");
    const std::string authors = pkg.text("authors");
    const std::string description = pkg.text("description");

    Obj app(top.member("app", json::value_t::object), "app-config.app");
    const json& windows = app.member("windows", json::value_t::array);
    std::set<std::string> labels;
    src << "constexpr PackagedWindow kWindows[] = {\n";
    std::size_t index = 0;
    for (const json& w : windows) {
      Obj win(w, "app-config.app.windows[" + std::to_string(index++) + "]");
      const std::string label = win.nonempty_text("label");
      if (!labels.insert(label).second)
        die(win.path("label") + ": \"" + label + "\" is used twice");
      const std::string url = win.nonempty_text("url");
      if (url.find("://") != std::string::npos || url.front() == '/') {
        die(win.path("url") + ": must be a path inside the application, such as index.html");
      }
      const double width = win.number("width"), height = win.number("height");
      if (!(width > 0 && height > 0 && width < 100000 && height < 100000))
        die(win.path("width") + ": size out of range");
      src << "    {.label = " << cpp_literal(label) << ", .url = " << cpp_literal(url)
          << ", .title = " << cpp_literal(win.text("title")) << ", .width = " << width
          << ", .height = " << height;
      for (const char* name :
           {"create", "decorations", "transparent", "center", "resizable", "maximizable",
            "minimizable", "closable", "focus", "visible", "shadow", "alwaysOnTop", "fullscreen",
            "maximized", "skipTaskbar", "incognito", "dragDropEnabled", "zoomHotkeysEnabled"}) {
        std::string field;
        for (const char* c = name; *c; ++c) {
          if (std::isupper(static_cast<unsigned char>(*c))) {
            field += '_';
            field += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
          } else {
            field += *c;
          }
        }
        const bool value = win.flag(name);
        src << ", ." << field << " = " << (value ? "true" : "false");
        const std::string where = win.path(name);
        const std::string setting = name;
        if (setting == "shadow")
          refuse_unless(value, where, value, "the drop shadow is the system compositor's");
        if (setting == "maximizable" || setting == "minimizable") {
          refuse_unless(value, where, value,
                        "the window manager's maximize and minimize stay available");
        }
        if (setting == "zoomHotkeysEnabled")
          refuse_unless(!value, where, value, "the web view has no keyboard zoom");
      }
      int devtools = -1;
      if (win.has("devtools")) devtools = win.flag("devtools") ? 1 : 0;
      src << ", .devtools = " << devtools << "},\n";
    }
    if (windows.empty()) die("app-config.app.windows: at least one window is needed");
    src << "};\n\n";
    body << "    .windows = kWindows,\n";
    const bool tray_icon = app.flag("trayIcon");
    refuse_unless(!tray_icon, app.path("trayIcon"), tray_icon, "there is no tray icon");
    const bool global_api = app.flag("withGlobalApi");
    refuse_unless(!global_api, app.path("withGlobalApi"), global_api,
                  "the page reaches the host through the command channel only");
    body << "    .tray_icon = " << (tray_icon ? "true" : "false") << ",\n";
    body << "    .with_global_api = " << (global_api ? "true" : "false") << ",\n";
    std::set<bool> incognito;
    for (const json& w : windows) incognito.insert(w.value("incognito", false));
    if (incognito.size() > 1)
      die("app-config.app.windows: incognito must be the same for every window: they share one "
          "storage");

    Obj sec(app.member("security", json::value_t::object), "app-config.app.security");
    const auto csp = sec.optional_text("csp");
    const auto dev_csp = sec.optional_text("devCsp");
    refuse_unless(!csp, sec.path("csp"), csp.value_or(""),
                  "the host serves no content security policy");
    refuse_unless(!dev_csp, sec.path("devCsp"), dev_csp.value_or(""),
                  "the host serves no content security policy");
    body << "    .has_csp = " << (csp ? "true" : "false")
         << ",\n    .has_dev_csp = " << (dev_csp ? "true" : "false")
         << ",\n    .csp = " << cpp_literal(csp.value_or(""))
         << ",\n    .dev_csp = " << cpp_literal(dev_csp.value_or("")) << ",\n";
    body << "    .dangerous_disable_asset_csp_modification = "
         << (sec.flag("dangerousDisableAssetCspModification") ? "true" : "false") << ",\n";
    body << "    .freeze_prototype = " << (sec.flag("freezePrototype") ? "true" : "false") << ",\n";
    Obj asset_protocol(sec.member("assetProtocol", json::value_t::object),
                       "app-config.app.security.assetProtocol");
    const bool asset_protocol_on = asset_protocol.flag("enabled");
    refuse_unless(!asset_protocol_on, asset_protocol.path("enabled"), true,
                  "no files are served from disk");
    body << "    .asset_protocol_enabled = " << (asset_protocol_on ? "true" : "false") << ",\n";
    const auto scope = asset_protocol.texts("scope");
    refuse_unless(scope.empty(), asset_protocol.path("scope"), scope,
                  "no files are served from disk");
    src << text_list("kAssetScope", scope);
    body << "    .asset_protocol_scope = " << span_of("kAssetScope", scope.size()) << ",\n";
    const std::string pattern = sec.text("pattern");
    if (pattern != "plain") die("app-config.app.security.pattern: only \"plain\" is supported");
    body << "    .pattern = " << cpp_literal(pattern) << ",\n";
    const auto capabilities = sec.texts("capabilities");
    refuse_unless(capabilities.empty(), sec.path("capabilities"), capabilities,
                  "the grants are the packaged permission set (permissions/)");
    src << text_list("kCapabilities", capabilities);
    body << "    .capabilities = " << span_of("kCapabilities", capabilities.size()) << ",\n";
    const json& headers = sec.member("headers", json::value_t::object);
    refuse_unless(headers.empty(), sec.path("headers"), headers,
                  "the page's responses carry no extra headers");
    src << "constexpr PackagedHeader kHeaders[] = {";
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) die("app-config.app.security.headers." + name + ": expected a text");
      src << "{" << cpp_literal(name) << ", " << cpp_literal(value.get<std::string>()) << "}, ";
    }
    if (headers.empty()) src << "{}";
    src << "};\n";
    body << "    .headers = std::span<const PackagedHeader>(kHeaders, " << headers.size() << "),\n";

    Obj build(top.member("build", json::value_t::object), "app-config.build");
    const std::string dist = build.nonempty_text("frontendDist");
    // The page's build writes there (web/vite.config.ts reads this value);
    // the program packages <repo>/dist: the two must be one folder.
    {
      std::error_code error;
      const fs::path written = fs::weakly_canonical(config_path.parent_path() / dist, error);
      const fs::path packaged = fs::weakly_canonical(root / "dist", error);
      refuse_unless(written == packaged, build.path("frontendDist"), dist,
                    "the program packages the front end from " + packaged.string());
    }
    const std::string dev_url = build.text("devUrl");
    if (auto url = vorla::package::parse_url(dev_url); !url)
      die("app-config.build.devUrl: " + url.error());
    body << "    .frontend_dist = " << cpp_literal(dist)
         << ",\n    .dev_url = " << cpp_literal(dev_url) << ",\n";

    const auto icons = top.texts("icons");
    if (icons.size() != 5) die("app-config.icons: expected the five package icons");
    for (const auto& icon : icons) {
      if (!fs::is_regular_file(root / icon)) die("app-config.icons: " + icon + " does not exist");
    }
    src << text_list("kIcons", icons);
    body << "    .icons = " << span_of("kIcons", icons.size()) << ",\n";

    Obj services(top.member("services", json::value_t::object), "app-config.services");
    Obj updater(services.member("updater", json::value_t::object), "app-config.services.updater");
    std::vector<std::string> endpoints = updater.texts("endpoints");
    if (endpoints.size() != 1)
      die("app-config.services.updater.endpoints: expected exactly one endpoint");
    for (auto& endpoint : endpoints) {
      if (const auto at = endpoint.find(kHostPlaceholder); at != std::string::npos) {
        endpoint.replace(at, kHostPlaceholder.size(), update_host);
      }
      if (!endpoint.ends_with(kManifestPath)) {
        die("app-config.services.updater.endpoints: \"" + endpoint + "\" does not end with " +
            std::string(kManifestPath));
      }
    }
    const fs::path key_file = config_path.parent_path() / updater.nonempty_text("pubkeyFile");
    const std::string key_text = read_file(key_file);
    if (key_text.find("secret key") != std::string::npos)
      die(key_file.string() + " is a secret key; never package it");
    // Its structure (a comment line and an Ed25519 key line) is checked with
    // the updater settings below, whatever its line ends.
    const std::string pubkey = base64(key_text);
    Obj windows_settings(updater.member("windows", json::value_t::object),
                         "app-config.services.updater.windows");
    const std::string install_mode = windows_settings.text("installMode");
    const json settings = {
        {"endpoints", endpoints}, {"pubkey", pubkey}, {"windows", {{"installMode", install_mode}}}};
    if (auto parsed = vorla::package::parse_updater_settings(settings); !parsed) {
      die(parsed.error() + " (" + key_file.string() + ")");
    }
    src << text_list("kEndpoints", endpoints);
    body << "    .updater_endpoints = " << span_of("kEndpoints", endpoints.size()) << ",\n";
    body << "    .updater_pubkey = " << cpp_literal(pubkey)
         << ",\n    .updater_install_mode = " << cpp_literal(install_mode) << ",\n";

    body << "    .authors = " << cpp_literal(authors)
         << ",\n    .description = " << cpp_literal(description)
         << ",\n    .crate_name = " << cpp_literal(crate) << ",\n";

    const std::string icon_rgba = read_file(root / top.nonempty_text("windowIcon"));
    if (icon_rgba.size() != 16 * 16 * 4)
      die("app-config.windowIcon: expected 16 x 16 RGBA, 1,024 bytes");
    src << "\n// The default window icon, 16 x 16 RGBA.\nconstexpr std::uint8_t kWindowIcon[] = {";
    for (std::size_t i = 0; i < icon_rgba.size(); ++i) {
      if (i % 16 == 0) src << "\n   ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(icon_rgba[i])) << ',';
    }
    src << "\n};\n";
    body << "    .window_icon_rgba = kWindowIcon,\n    .window_icon_width = 16,\n    "
            ".window_icon_height = 16,\n";
  }
  src << "\n}  // namespace\n\nconst PackagedConfig kPackagedConfig = {\n"
      << body.str() << "};\n\n"
      << "}  // namespace vorla::package::generated\n";

  write_atomically(output, src.str());
  return 0;
}
