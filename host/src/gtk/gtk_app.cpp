#include "gtk_app.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "guard.hpp"
#include "vorla/package/assets.hpp"

namespace vorla::host::gtk {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kSchemeHost = "localhost";
constexpr const char* kCommandHandler = "vorla";
constexpr const char* kHostHandler = "vorlaHost";

bool is_packaged_address(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  bool packaged = g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 && g_strcmp0(g_uri_get_host(parsed), kSchemeHost) == 0;
  g_uri_unref(parsed);
  return packaged;
}

std::string page_address(std::string_view path) {
  std::string url = std::string(kScheme) + "://" + kSchemeHost;
  if (!path.starts_with('/')) url += '/';
  return url + std::string(path);
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                       std::span<const std::uint8_t> body, bool no_store) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page's promise is answered through the reply WebKit handed over; the
// JavaScript context of the message makes the answer's value.
std::shared_ptr<Reply> reply_through(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return std::make_shared<Reply>([reply, context](Result<nlohmann::json> answer) {
    if (answer) {
      std::string json = answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(context, json.c_str());
      if (value == nullptr) value = jsc_value_new_null(context);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

// The engine's own menu offers page navigation (Back, Forward, Stop,
// Reload) that would take the board away: only the editing actions of a text
// field or a selection stay, and with nothing left no menu opens. The page
// handles its own right-clicks (the canvas pastes) before this is asked.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  const bool inspect = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE;
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        if (inspect) kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
        break;
      default:
        break;
    }
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* entry : kept) {
    webkit_context_menu_append(menu, entry);
    g_object_unref(entry);
  }
  return kept.empty() ? TRUE : FALSE;  // TRUE: handled, no menu
}

// Workaround "no session bus autolaunch". Reason: with no session bus
// (DBUS_SESSION_BUS_ADDRESS unset, nothing listening in the runtime folder)
// GLib starts `dbus-launch --autolaunch` and waits for it the first time
// anything asks for the bus, and GTK asks for it while the web view is made
// (its file-transfer portal), on the main thread, in this process and in
// WebKit's; where dbus-launch exists that also leaves a bus daemon behind.
// Naming the missing socket makes every such request fail at once instead.
// A user's own DBUS_SESSION_BUS_ADDRESS is left alone, and the programs this
// one opens do not inherit the stand-in (see new_launch_context). Remove
// when: GTK no longer reaches for the session bus while a web view is made.
bool session_bus_stand_in = false;

void avoid_session_bus_autolaunch() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  if (!g_file_test(socket, G_FILE_TEST_EXISTS)) {
    gchar* address = g_dbus_address_escape_value(socket);
    gchar* value = g_strconcat("unix:path=", address, nullptr);
    session_bus_stand_in = g_setenv("DBUS_SESSION_BUS_ADDRESS", value, TRUE);
    g_free(value);
    g_free(address);
  }
  g_free(socket);
}

// Why the web view's data folder cannot keep local storage, or empty when it
// can. The folder, and the storage folder inside it once the web view has
// made one, must take a new file, and the storage files there must be
// writable: otherwise the web view goes on in memory and says nothing. A
// name that is not UTF-8 is refused too, as the web view cannot use it and
// falls back to a folder under the current directory. Writing a probe file
// is the test, because permission bits say nothing to root while an
// immutable folder still refuses it.
std::string data_folder_problem(const char* dir) {
  if (!g_utf8_validate(dir, -1, nullptr)) return "its name is not valid UTF-8";
  if (g_mkdir_with_parents(dir, 0700) != 0) return g_strerror(errno);
  std::string problem;
  for (const char* sub : {".", "localstorage"}) {
    gchar* folder = g_build_filename(dir, sub, nullptr);
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
      gchar* probe = g_build_filename(folder, ".vorla-write-check-XXXXXX", nullptr);
      int fd = g_mkstemp(probe);
      if (fd < 0) {
        problem = g_strerror(errno);
      } else {
        close(fd);
        g_unlink(probe);
      }
      g_free(probe);
      GDir* entries = problem.empty() ? g_dir_open(folder, 0, nullptr) : nullptr;
      while (const char* name = entries != nullptr ? g_dir_read_name(entries) : nullptr) {
        if (!g_str_has_suffix(name, ".localstorage") && !g_str_has_suffix(name, ".localstorage-wal") &&
            !g_str_has_suffix(name, ".localstorage-shm")) {
          continue;
        }
        gchar* file = g_build_filename(folder, name, nullptr);
        if (g_access(file, W_OK) != 0) problem = std::string(name) + ": " + g_strerror(errno);
        g_free(file);
      }
      if (entries != nullptr) g_dir_close(entries);
    }
    g_free(folder);
    if (!problem.empty()) break;
  }
  return problem;
}


bool set_to_true(const char* value) {
  return value != nullptr && *value != '\0' && g_strcmp0(value, "0") != 0 && g_ascii_strcasecmp(value, "false") != 0;
}

// A DRM render node that this user may open and that renders: what WebKit's
// GPU path uses. Without one, Mesa falls back to its software renderer.
bool hardware_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    // vgem shares buffers and draws nothing itself.
    gchar* link = g_strdup_printf("/sys/class/drm/%s/device/driver", name);
    gchar* target = g_file_read_link(link, nullptr);
    bool renders = target == nullptr || !g_str_has_suffix(target, "/vgem");
    g_free(target);
    g_free(link);
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    int fd = renders ? g_open(path, O_RDWR | O_CLOEXEC, 0) : -1;
    g_free(path);
    if (fd >= 0) {
      close(fd);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool software_renderer() {
  if (set_to_true(g_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const char* gallium = g_getenv("GALLIUM_DRIVER");
  for (const char* software : {"llvmpipe", "softpipe", "swr"}) {
    if (g_strcmp0(gallium, software) == 0) return true;
  }
  return !hardware_render_node();
}

// How the web view paints. WebKit's accelerated path runs on the machine's
// OpenGL; where that is a software renderer (llvmpipe, softpipe: virtual
// machines, remote desktops, Xvfb) it compiles shaders on the first frame
// (seconds on a first start, over a second on every start) and holds every
// buffer twice, while painting on the CPU shows the board sooner in about
// half the memory. On the CPU WebKit draws no backdrop filter, so the page
// is told the choice (`data-paint` on its root element) and dims instead.
// VORLA_PAINT=cpu or VORLA_PAINT=gpu decides instead of the machine.
bool choose_cpu_painting() {
  const char* forced = g_getenv("VORLA_PAINT");
  if (g_strcmp0(forced, "cpu") == 0) return true;
  if (g_strcmp0(forced, "gpu") == 0) return false;
  if (forced != nullptr) std::fprintf(stderr, "VORLA_PAINT is neither \"cpu\" nor \"gpu\"; the machine decides\n");
  return software_renderer();
}

// Between the map and GTK's first drawing of the window the X server shows
// the window's background, by default none at all: black without a
// compositor. There it is the page's canvas colour of the scheme the page
// will show; a compositor shows an undrawn window as nothing, which is left so.
void fill_until_drawn(GtkWidget* window) {
  if (gdk_screen_is_composited(gtk_widget_get_screen(window))) return;
  gtk_widget_realize(window);
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(window), "gtk-application-prefer-dark-theme", &dark, nullptr);
  const GdkRGBA canvas = dark ? GdkRGBA{28 / 255.0, 28 / 255.0, 30 / 255.0, 1} : GdkRGBA{249 / 255.0, 250 / 255.0, 252 / 255.0, 1};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &canvas);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A page that never paints anything contentful (a broken build, a web
// process that hangs) still gets its window after this long.
constexpr guint kRevealFallbackSeconds = 20;

}  // namespace

GAppLaunchContext* new_launch_context() {
  auto* launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  if (session_bus_stand_in) g_app_launch_context_unsetenv(launch, "DBUS_SESSION_BUS_ADDRESS");
  return launch;
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

GtkApp::GtkApp(package::AppContext context, std::vector<std::unique_ptr<Service>> services, SetupStep setup,
               CommandHandler handler)
    : context_(std::move(context)),
      owned_services_(std::move(services)),
      setup_(std::move(setup)),
      handler_(std::move(handler)) {}

GtkApp::~GtkApp() {
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<void> GtkApp::init() {
  install_toolkit_fatal_handlers();
  auto arguments = process_arguments();
  automation_ = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--automation") !=
                arguments.end();

  avoid_session_bus_autolaunch();
  cpu_painting_ = choose_cpu_painting();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open the X display ") + (display != nullptr ? display : "(DISPLAY is not set)"));
  }
  loop_ = g_main_loop_new(nullptr, FALSE);

  std::string warning;
  settings_ = read_runtime_settings(g_get_user_config_dir(), process_environment(), &warning);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  authority_ = std::make_unique<PermissionSetAuthority>(context_.permissions);

  // Local storage and the rest of the web view's data live in the user's
  // data folder, so they survive restarts. Where that folder cannot be
  // written the board still starts, on storage kept in memory (so nothing is
  // written anywhere else and nothing stored there is touched), and the page
  // is told through its settings document so that it warns the user.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "vorla", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "vorla", "webview", nullptr);
  // Private storage (incognito) keeps nothing past the run; the packaged
  // configuration gives every window the same setting.
  const bool incognito = std::any_of(context_.config.windows.begin(), context_.config.windows.end(),
                                     [](const package::WindowConfig& w) { return w.incognito; });
  WebKitWebsiteDataManager* data = nullptr;
  if (incognito) {
    data = webkit_website_data_manager_new_ephemeral();
  } else if (std::string problem = data_folder_problem(data_dir); !problem.empty()) {
    gchar* shown = g_filename_display_name(data_dir);
    std::fprintf(stderr, "vorla: cannot write the data folder %s (%s): changes will not be kept in this run\n", shown,
                 problem.c_str());
    settings_.data_folder_unwritable = shown;
    g_free(shown);
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  }
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (web_context_ == nullptr) return fail("cannot create the web-view runtime");

  webkit_web_context_register_uri_scheme(web_context_, kScheme, guarded<&GtkApp::on_scheme_request>, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(guarded<&GtkApp::on_automation_started>), this);
  }

  for (auto& core : make_core_services(*this)) owned_services_.push_back(std::move(core));
  for (auto& service : owned_services_) service_list_.push_back(service.get());
  for (Service* service : service_list_) {
    if (auto started = service->initialize(*this); !started) {
      return fail("the `" + std::string(service->name()) + "` service failed to start: " + started.error());
    }
  }
  return {};
}

Result<int> GtkApp::run() {
  g_idle_add_full(G_PRIORITY_HIGH, guarded<&GtkApp::on_ready>, this, nullptr);
  g_main_loop_run(loop_);
  return outcome_.value_or(0);
}

void GtkApp::finish(Result<int> outcome) {
  if (!outcome_) outcome_ = std::move(outcome);
  g_main_loop_quit(loop_);
}

void GtkApp::exit(int code) { finish(code); }

gboolean GtkApp::on_ready(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  for (const auto& config : app->context_.config.windows) {
    if (!config.create) continue;
    if (auto created = app->create_window(config); !created) {
      app->finish(fail("Failed to setup app: " + created.error()));
      return G_SOURCE_REMOVE;
    }
  }
  if (app->setup_) {
    if (auto done = app->setup_(*app); !done) {
      app->finish(fail("Failed to setup app: error encountered during setup hook: " + done.error()));
    }
  }
  return G_SOURCE_REMOVE;
}

Window* GtkApp::get_window(std::string_view label) {
  for (auto& window : windows_) {
    if (!window->closed && window->label == label) return window->layer.get();
  }
  return nullptr;
}

Service* GtkApp::find_service(std::string_view name) {
  for (Service* service : service_list_) {
    if (service->name() == name) return service;
  }
  return nullptr;
}

HostWindow* GtkApp::window_of_view(WebKitWebView* view) {
  for (auto& window : windows_) {
    if (!window->closed && window->view == view) return window.get();
  }
  return nullptr;
}

WebKitWebView* GtkApp::main_view() {
  for (auto& window : windows_) {
    if (!window->closed && window->label == "main") return window->view;
  }
  return nullptr;
}

Result<void> GtkApp::open_external(std::string_view url) {
  if (auto allowed = context_.permissions.check_open_url(url); !allowed) return allowed;
  GError* error = nullptr;
  std::string address(url);
  GAppLaunchContext* launch = new_launch_context();
  gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), launch, &error);
  g_object_unref(launch);
  if (!opened) {
    std::string message = error != nullptr ? error->message : "no program opens it";
    g_clear_error(&error);
    return fail("failed to open " + address + ": " + message);
  }
  return {};
}

Result<HostWindow*> GtkApp::create_window(const package::WindowConfig& config) {
  auto record = std::make_unique<HostWindow>();
  HostWindow* host = record.get();
  host->app = this;
  host->label = config.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("cannot create the window `" + config.label + "`");
  host->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (config.transparent) {
    // An RGBA visual lets what the page leaves unpainted show the desktop
    // through, where a compositor runs.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  const auto& icon = context_.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  host->content = webkit_user_content_manager_new();
  /* The command channel.
   *
   * Every handler below first works out who is calling: the window whose web
   * view's content manager received the message (each window has its own),
   * and whether that view shows the packaged page (scheme "app", host
   * "localhost": local) or anything else (remote). Only then is the message
   * read. Service commands are checked against the permission set with that
   * caller before they run; the application's own commands go to its handler
   * unchecked; every other name is answered "Command <name> not found". The
   * private host channel serves only this host's own page scripts and does
   * nothing for a view that is not showing the packaged page.
   */
  webkit_user_content_manager_register_script_message_handler_with_reply(host->content, kCommandHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(host->content, kHostHandler, nullptr);
  g_signal_connect(host->content, "script-message-with-reply-received::vorla",
                   G_CALLBACK(guarded<&GtkApp::on_command_message>), host);
  g_signal_connect(host->content, "script-message-with-reply-received::vorlaHost",
                   G_CALLBACK(guarded<&GtkApp::on_host_message>), host);

  // Mapped once the first frame is there, or at once (see below).
  const bool map_with_first_frame = config.visible && cpu_painting_;
  std::vector<std::string> scripts{kDragRegionScript, std::string("document.documentElement.dataset.paint = '") +
                                                          (cpu_painting_ ? "cpu" : "gpu") + "';"};
  // Frozen before any script of the page (or of the host) runs.
  if (context_.config.security.freeze_prototype) scripts.insert(scripts.begin(), "Object.freeze(Object.prototype);");
  if (map_with_first_frame) scripts.push_back(kFirstFrameScript);
  for (Service* service : service_list_) {
    for (auto& script : service->page_scripts()) scripts.push_back(std::move(script));
  }
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(host->content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(g_getenv("VORLA_DEVTOOLS") != nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("VORLA_WEB_CONSOLE") != nullptr);
  webkit_settings_set_hardware_acceleration_policy(
      settings, cpu_painting_ ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", host->content, "settings", settings,
                                                   "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (view_widget == nullptr) return fail("cannot create the web view of the window `" + config.label + "`");
  host->view = WEBKIT_WEB_VIEW(view_widget);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(host->view, &clear);
  }
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(guarded<&GtkApp::on_decide_policy>), host);
  g_signal_connect(host->view, "create", G_CALLBACK(guarded<&GtkApp::on_create>), host);
  g_signal_connect(host->view, "button-press-event", G_CALLBACK(guarded<&GtkApp::on_button_press>), host);
  g_signal_connect(host->view, "close", G_CALLBACK(guarded<&GtkApp::on_view_close>), host);
  g_signal_connect(host->view, "context-menu", G_CALLBACK(guarded<&on_context_menu>), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(guarded<&GtkApp::on_destroy>), host);
  g_signal_connect(host->view, "web-process-terminated", G_CALLBACK(guarded<&GtkApp::on_web_process_terminated>), host);
  g_signal_connect(host->view, "load-failed", G_CALLBACK(guarded<&GtkApp::on_load_failed>), host);
  if (!config.drag_drop_enabled) gtk_drag_dest_unset(view_widget);  // nothing dropped reaches the page
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));

  host->focus_when_shown = config.focus;
  if (map_with_first_frame) {
    // A window mapped before the page's first frame shows nothing until that
    // frame, and WebKit paints only a view that is mapped: the view paints
    // its first frame in an offscreen window of the same size, and the
    // window is mapped with it once the page says that frame is there (or
    // when anything shows the window sooner). WebKit's GPU path does not
    // survive that move (it goes on drawing for the offscreen window, and
    // the window stays empty): there the window is mapped at once and shows
    // the canvas colour until the first frame.
    host->holder = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(host->holder), static_cast<int>(config.width),
                                static_cast<int>(config.height));
    if (config.transparent) gtk_widget_set_visual(host->holder, gtk_widget_get_visual(window));
    gtk_container_add(GTK_CONTAINER(host->holder), view_widget);
    g_signal_connect(window, "show", G_CALLBACK(guarded<&GtkApp::on_window_show>), host);
    host->reveal_fallback = g_timeout_add_seconds(kRevealFallbackSeconds, guarded<&GtkApp::on_reveal_fallback>, host);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view_widget);
  }
  host->layer = std::make_unique<GtkWindowLayer>(config.label, GTK_WINDOW(window));
  windows_.push_back(std::move(record));

  webkit_web_view_load_uri(host->view, page_address(config.url).c_str());
  gtk_widget_show(view_widget);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (host->holder != nullptr) {
    gtk_widget_show(host->holder);
  } else if (config.visible) {
    map_window(host);
  }
  return host;
}

// Moves the view from its offscreen window into its own window.
void GtkApp::adopt_view(HostWindow* host) {
  if (host->holder == nullptr) return;
  if (host->reveal_fallback != 0) g_source_remove(std::exchange(host->reveal_fallback, 0));
  GtkWidget* holder = std::exchange(host->holder, nullptr);
  if (host->view != nullptr && host->window != nullptr) {
    GtkWidget* view = GTK_WIDGET(host->view);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(holder), view);
    gtk_container_add(GTK_CONTAINER(host->window), view);
    g_object_unref(view);
  }
  gtk_widget_destroy(holder);
}

// The first frame is there: map the window with it. Only the first time; a
// reloaded page says so again and must not show a window that was hidden.
void GtkApp::reveal(HostWindow* host) {
  if (host->closed || host->holder == nullptr) return;
  adopt_view(host);
  map_window(host);
}

void GtkApp::map_window(HostWindow* host) {
  fill_until_drawn(host->window);
  gtk_widget_show(host->window);
  if (host->focus_when_shown) {
    gtk_window_present_with_time(GTK_WINDOW(host->window), compat::current_server_time(host->window));
  }
  if (host->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(host->view));
}

gboolean GtkApp::on_reveal_fallback(gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->reveal_fallback = 0;
  reveal(host);
  return G_SOURCE_REMOVE;
}

// Shown before its first frame (show_window, Ctrl+0): the view goes in at
// once and paints there.
void GtkApp::on_window_show(GtkWidget*, gpointer data) { adopt_view(static_cast<HostWindow*>(data)); }

// Nothing more will paint: show what there is rather than nothing.
void GtkApp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  reveal(static_cast<HostWindow*>(data));
}

gboolean GtkApp::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  reveal(static_cast<HostWindow*>(data));
  return FALSE;
}

// The page (or an automation session) asked to close its view: close the
// window the way the system would.
void GtkApp::on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (!host->closed && host->window != nullptr) gtk_widget_destroy(host->window);
}

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->app->on_window_destroyed(host);
}

void GtkApp::on_window_destroyed(HostWindow* window) {
  window->closed = true;
  if (window->reveal_fallback != 0) g_source_remove(std::exchange(window->reveal_fallback, 0));
  if (window->holder != nullptr) gtk_widget_destroy(std::exchange(window->holder, nullptr));
  window->view = nullptr;
  window->window = nullptr;
  bool any_open = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w->closed; });
  if (!any_open) finish(0);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // Sender first: only the views of this application's windows are served.
  if (app->window_of_view(webkit_uri_scheme_request_get_web_view(request)) == nullptr) {
    finish_with_error(request, "not a view of this application");
    return;
  }
  if (!is_packaged_address(webkit_uri_scheme_request_get_uri(request))) {
    finish_with_bytes(request, 404, "text/plain", {}, true);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  std::string path = decoded != nullptr ? decoded : "/";
  g_free(decoded);

  if (path == "/settings.json") {
    nlohmann::json doc = app->settings_.to_json();
    // The update check reads the manifest at the packaged updater endpoint,
    // whose host is a build setting: the page learns it here.
    if (auto updater = app->context_.config.services.find("updater"); updater != app->context_.config.services.end()) {
      const auto endpoints = updater->second.find("endpoints");
      if (endpoints != updater->second.end() && endpoints->is_array() && !endpoints->empty() &&
          endpoints->front().is_string()) {
        doc["updateManifestUrl"] = endpoints->front();
      }
    }
    std::string body = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    finish_with_bytes(request, 200, "application/json",
                      {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, true);
    return;
  }
  if (!app->context_.assets) {
    finish_with_bytes(request, 404, "text/plain", {}, true);
    return;
  }
  auto served = package::serve_request_path(*app->context_.assets, path);
  if (!served) {
    finish_with_bytes(request, 404, "text/plain", {}, true);
    return;
  }
  finish_with_bytes(request, 200, served->mime_type, served->body, false);
}

gboolean GtkApp::on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Sender first: the window this content manager belongs to, and what it shows.
  if (host->closed || host->view == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the calling window has been closed");
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(host->view);
  Invocation call;
  call.window = host->layer.get();
  call.window_label = host->label;
  call.webview_label = host->label;
  call.origin = is_packaged_address(uri) ? package::ContentOrigin::local : package::ContentOrigin::remote;
  call.url = uri != nullptr ? uri : "";
  call.reply = reply_through(reply, jsc_value_get_context(value));

  gchar* json = jsc_value_to_json(value, 0);
  if (json == nullptr) {
    call.reply->reject("invalid command message: not representable as JSON");
    return TRUE;
  }
  auto message = parse_command_message(json);
  g_free(json);
  if (!message) {
    call.reply->reject(message.error());
    return TRUE;
  }
  call.name = std::move(message.value().cmd);
  call.args = std::move(message.value().args);
  route_command(call, *host->app->authority_, host->app->service_list_, host->app->handler_);
  return TRUE;
}

gboolean GtkApp::on_host_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Sender first: this channel moves the window, so only the packaged page may use it.
  if (host->closed || host->view == nullptr || !is_packaged_address(webkit_web_view_get_uri(host->view))) {
    webkit_script_message_reply_return_error_message(reply, "not available to this page");
    return TRUE;
  }
  std::string kind;
  if (jsc_value_is_object(value)) {
    JSCValue* field = jsc_value_object_get_property(value, "kind");
    if (field != nullptr && jsc_value_is_string(field)) {
      gchar* text = jsc_value_to_string(field);
      kind = text;
      g_free(text);
    }
    if (field != nullptr) g_object_unref(field);
  }
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  if (kind == "start-drag") {
    // Move only while the button that started it is still down: a move begun
    // after the release would leave the window manager waiting for one.
    const auto& press = host->last_press;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(host->window));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkModifierType state = static_cast<GdkModifierType>(0);
    gdk_device_get_state(pointer, gtk_widget_get_window(host->window), nullptr, &state);
    if (press.button == 1 && (state & GDK_BUTTON1_MASK)) {
      gtk_window_begin_move_drag(GTK_WINDOW(host->window), static_cast<gint>(press.button),
                                 static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
    }
  } else if (kind == "first-frame") {
    reveal(host);
  } else if (kind == "toggle-maximize") {
    auto maximized = host->layer->is_maximized();
    (void)(maximized.ok() && maximized.value() ? host->layer->unmaximize() : host->layer->maximize());
  }
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

gboolean GtkApp::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) host->last_press = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new window is the user's browser, never a second view of this program.
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && !host->closed) {
      if (auto opened = host->app->open_external(uri); !opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
    }
    return TRUE;
  }
  if (is_packaged_address(uri) || g_strcmp0(uri, "about:blank") == 0) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkApp::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && !host->closed) {
    if (auto opened = host->app->open_external(uri); !opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
  }
  return nullptr;
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vorla");
  const auto& version = app->context_.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(guarded<&GtkApp::on_automation_create_web_view>), app);
}

WebKitWebView* GtkApp::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkApp*>(self)->main_view();
}

}  // namespace vorla::host::gtk

namespace vorla::host {

Result<std::unique_ptr<App>> Builder::build(package::AppContext context) && {
  auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(services_), std::move(setup_),
                                           std::move(handler_));
  if (auto ready = app->init(); !ready) return fail(ready.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace vorla::host
