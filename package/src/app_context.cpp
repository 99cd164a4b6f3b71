/*
 * Turns the generated build-time constants into an owned AppContext, and can build it on a thread
 * of its own with a large stack. build_config copies each packaged field into AppConfig and parses
 * the development-server address. build_context then adds the asset table over the packaged data,
 * the package information with a parsed version, the permission set and the default window icon.
 * The first failed conversion stops the build, and its error names the source position of that
 * conversion. build_app_context_on_thread runs the same build through context_thread, which writes
 * into a result slot that the caller owns and reads only after the join.
 */
#include "vorla/package/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "packaged_config.hpp"
#include "url.hpp"
#include "vorla/package/asset_table.hpp"

namespace vorla::package {

namespace {

using generated::kPackagedConfig;

// Copies each view into an owned string in the same order; an empty span gives an empty vector.
std::vector<std::string> copy_texts(std::span<const std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

// A packaged value that does not convert names itself and where the context
// is generated; the values are fixed at build time, so this is a build fault.
// (__FILE__ and __LINE__ rather than std::source_location: the fuzzing build's
// clang 14 has no source_location over this libstdc++.)
Error conversion_error_at(const std::string& what, const std::string& why, const char* file,
                          int line) {
  return fail(what + ": " + why + " (at " + file + ":" + std::to_string(line) + ")");
}
// Because the macro expands at the call site, __FILE__ and __LINE__ name the conversion that
// failed rather than this helper.
#define CONVERSION_ERROR(what, why) conversion_error_at((what), (why), __FILE__, __LINE__)

Result<AppConfig> build_config() {
  const auto& c = kPackagedConfig;
  AppConfig config;
  config.product_name = std::string(c.product_name);
  config.version = std::string(c.version);
  config.identifier = std::string(c.identifier);
  // Each packaged window becomes one WindowConfig in packaged order, so find_window's first match
  // is the first packaged window with that label.
  for (const auto& w : c.windows) {
    WindowConfig window;
    window.label = std::string(w.label);
    window.url = std::string(w.url);
    window.title = std::string(w.title);
    window.width = w.width;
    window.height = w.height;
    window.create = w.create;
    window.decorations = w.decorations;
    window.transparent = w.transparent;
    window.center = w.center;
    window.resizable = w.resizable;
    window.maximizable = w.maximizable;
    window.minimizable = w.minimizable;
    window.closable = w.closable;
    window.focus = w.focus;
    window.visible = w.visible;
    window.shadow = w.shadow;
    window.always_on_top = w.always_on_top;
    window.fullscreen = w.fullscreen;
    window.maximized = w.maximized;
    window.skip_taskbar = w.skip_taskbar;
    window.incognito = w.incognito;
    window.drag_drop_enabled = w.drag_drop_enabled;
    window.zoom_hotkeys_enabled = w.zoom_hotkeys_enabled;
    // The packaged flag is three-valued: a negative value leaves devtools unset for the host, 1
    // gives true, and any other non-negative value gives false (e.g. -1 → unset, 0 → false).
    if (w.devtools >= 0) window.devtools = w.devtools == 1;
    config.windows.push_back(std::move(window));
  }
  config.tray_icon = c.tray_icon;
  config.with_global_api = c.with_global_api;

  SecurityConfig& security = config.security;
  if (c.has_csp) security.csp = std::string(c.csp);
  if (c.has_dev_csp) security.dev_csp = std::string(c.dev_csp);
  security.dangerous_disable_asset_csp_modification = c.dangerous_disable_asset_csp_modification;
  security.freeze_prototype = c.freeze_prototype;
  security.asset_protocol_enabled = c.asset_protocol_enabled;
  security.asset_protocol_scope = copy_texts(c.asset_protocol_scope);
  security.pattern = std::string(c.pattern);
  security.capabilities = copy_texts(c.capabilities);
  for (const auto& h : c.headers)
    security.headers.emplace(std::string(h.name), std::string(h.value));

  config.build.frontend_dist = std::string(c.frontend_dist);
  // Parsing here makes a malformed packaged address fail the whole build; what is stored is the
  // parsed address's own text, not the raw constant.
  auto dev_url = parse_url(c.dev_url);
  if (!dev_url)
    return CONVERSION_ERROR("development-server address \"" + std::string(c.dev_url) + "\"",
                            dev_url.error());
  config.build.dev_url = dev_url.value().text();

  config.icons = copy_texts(c.icons);

  // Rebuilds the updater settings as JSON shaped {"endpoints": [...], "pubkey": ..., "windows":
  // {"installMode": ...}}, and this becomes the services map's only entry.
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = copy_texts(c.updater_endpoints);
  updater["pubkey"] = std::string(c.updater_pubkey);
  updater["windows"] = {{"installMode", std::string(c.updater_install_mode)}};
  config.services.emplace("updater", std::move(updater));
  return config;
}

Result<AppContext> build_context() {
  AppContext context;
  // The configuration must go in first, because package_info.name below copies product_name out of
  // context.config; filling it later would copy an empty string.
  auto config = build_config();
  if (!config) return fail(config.error());
  context.config = std::move(config).value();

  // The table holds spans over the packaged constant data, and nothing is decompressed until get
  // is called.
  context.assets = std::make_unique<AssetTable>(packaged_asset_data());

  const auto& c = kPackagedConfig;
  context.package_info.name = context.config.product_name;
  // A version that SemVer::parse rejects aborts the build with the parser's reason and this
  // position.
  auto version = SemVer::parse(c.version);
  if (!version)
    return CONVERSION_ERROR("package version \"" + std::string(c.version) + "\"", version.error());
  context.package_info.version = std::move(version).value();
  // These three fields are string_views, so they view the packaged values rather than copy them.
  context.package_info.authors = c.authors;
  context.package_info.description = c.description;
  context.package_info.crate_name = c.crate_name;

  auto permissions = build_permission_set();
  if (!permissions) return CONVERSION_ERROR("permission set", permissions.error());
  context.permissions = std::move(permissions).value();

  context.default_window_icon = Icon{c.window_icon_rgba, c.window_icon_width, c.window_icon_height};
  return context;
}

// slot is the caller's optional result; the thread fills it with build_context's outcome and
// returns nullptr, which the caller ignores.
void* context_thread(void* slot) {
  auto* result = static_cast<std::optional<Result<AppContext>>*>(slot);
  try {
    result->emplace(build_context());
  } catch (const std::bad_alloc&) {
    // No partial context survives exhausted memory. The program's own
    // operator new reports the size before this is reached; this covers a
    // build without it. Exit code 101, as on every fatal path.
    std::fputs("fatal error: out of memory while building the application context\n", stderr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context() { return build_context(); }

Result<AppContext> build_app_context_on_thread() {
  constexpr std::size_t kStackSize = 8 * 1024 * 1024;
  std::optional<Result<AppContext>> result;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The return codes are chained: if the stack-size request fails, pthread_create is skipped and
  // that error code reaches the message. pthread functions return the error number instead of
  // setting errno, which is why strerror takes rc.
  int rc = pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &result);
  // The attributes are destroyed after the create attempt in both outcomes; a created thread no
  // longer needs them.
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  // The join comes before result is read, which makes the thread's write visible here. The early
  // return above happens only when no thread was started, so the thread never writes to a frame
  // that has ended.
  pthread_join(thread, nullptr);

  // An empty slot and a failed build both become one error: the report, then the closing line.
  if (!result || !result->ok()) {
    const std::string report =
        result ? result->error() : std::string("the context thread ended without a result");
    return fail(report + "\nthe generated application context failed while it was being created");
  }
  return std::move(*result).value();
}

}  // namespace vorla::package
