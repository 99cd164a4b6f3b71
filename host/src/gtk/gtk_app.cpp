#include "gtk_app.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "command_channel.hpp"
#include "environment.hpp"
#include "guard.hpp"
#include "scheme.hpp"

namespace vorla::host::gtk {

namespace {

// The engine's own menu offers page navigation (Back, Forward, Stop,
// Reload) that would take the board away: only the editing actions of a text
// field or a selection stay, and with nothing left no menu opens. The page
// handles its own right-clicks (the canvas pastes) before this is asked.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  const bool inspect =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE;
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

// What the window shows under the page: the colour the page asked for, and
// until it has, the window colour of the user's GTK theme (light or dark as
// the user's desktop asks, as the page's own scheme is).
GdkRGBA background_of(HostWindow* host) {
  if (host->background) return *host->background;
  GdkRGBA colour{1, 1, 1, 1};
  GtkStyleContext* style = gtk_widget_get_style_context(host->window);
  if (!gtk_style_context_lookup_color(style, "theme_bg_color", &colour)) colour = {1, 1, 1, 1};
  colour.alpha = 1;
  return colour;
}

// Between the map and GTK's first drawing of the window the X server shows
// the window's background, by default none at all: black without a
// compositor. There it is the colour under the page; a compositor shows an
// undrawn window as nothing, which is left so.
void fill_until_drawn(HostWindow* host) {
  GtkWidget* window = host->window;
  if (gdk_screen_is_composited(gtk_widget_get_screen(window))) return;
  gtk_widget_realize(window);
  const GdkRGBA colour = background_of(host);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

GtkWidget* new_toplevel(const package::WindowConfig& config, const package::Icon& icon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return nullptr;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width),
                              static_cast<int>(config.height));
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
  if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  return window;
}

WebKitSettings* new_view_settings(const package::WindowConfig& config, bool cpu_painting) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(
      settings, config.devtools.value_or(g_getenv("VORLA_DEVTOOLS") != nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("VORLA_WEB_CONSOLE") != nullptr);
  webkit_settings_set_hardware_acceleration_policy(
      settings, cpu_painting ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

// A new window is the user's browser, never a second view of this program.
void open_in_browser(HostWindow* host, const char* uri) {
  if (uri == nullptr || host->closed) return;
  if (auto opened = host->app->open_external(uri); !opened)
    std::fprintf(stderr, "%s\n", opened.error().c_str());
}

// A page that never paints anything contentful (a broken build, a web
// process that hangs) still gets its window after this long.
constexpr guint kRevealFallbackSeconds = 20;

}  // namespace

GtkApp::GtkApp(package::AppContext context, std::vector<std::unique_ptr<Service>> services,
               SetupStep setup, CommandHandler handler, SchemeTable scheme)
    : context_(std::move(context)),
      owned_services_(std::move(services)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      scheme_(std::move(scheme)),
      authority_(context_.permissions) {}

GtkApp::~GtkApp() {
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<void> GtkApp::init() {
  install_toolkit_fatal_handlers();
  auto arguments = process_arguments();
  automation_ = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
                          "--automation") != arguments.end();
  avoid_session_bus_autolaunch();
  cpu_painting_ = choose_cpu_painting();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open the X display ") +
                (display != nullptr ? display : "(DISPLAY is not set)"));
  }
  loop_ = g_main_loop_new(nullptr, FALSE);

  WebKitWebsiteDataManager* data = open_website_data();
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (web_context_ == nullptr) return fail("cannot create the web-view runtime");
  register_scheme(web_context_, *this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(guarded<&GtkApp::on_automation_started>), this);
  }

  for (auto& core : make_core_services(*this)) owned_services_.push_back(std::move(core));
  for (auto& service : owned_services_) service_list_.push_back(service.get());
  for (Service* service : service_list_) {
    if (auto started = service->initialize(*this); !started) {
      return fail("the `" + std::string(service->name()) +
                  "` service failed to start: " + started.error());
    }
  }
  return {};
}

// Local storage and the rest of the web view's data live in the user's data
// folder, so they survive restarts. Where that folder cannot be written the
// board still starts, on a copy of what is stored there that this run alone
// uses (or on storage kept in memory when nothing can be copied), so that the
// stored board shows and nothing stored there is touched; the page learns the
// folder's name (unwritable_data_folder) so that it warns the user. A file
// system without room at start-up counts as such a folder: the engine
// cannot even open its storage there, and a board started empty would be
// written over the stored one once room is back. Room that runs out later
// is warned about while it lasts (each time the page asks): the folder
// stays in use, so the page's next write after room is back keeps it all.
WebKitWebsiteDataManager* GtkApp::open_website_data() {
  // Private storage (incognito) keeps nothing past the run; the packaged
  // configuration gives every window the same setting.
  const bool incognito = std::any_of(context_.config.windows.begin(), context_.config.windows.end(),
                                     [](const package::WindowConfig& w) { return w.incognito; });
  if (incognito) return webkit_website_data_manager_new_ephemeral();
  remove_abandoned_stored_data_copies();
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "vorla", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "vorla", "webview", nullptr);
  WebKitWebsiteDataManager* data = nullptr;
  std::string problem = data_folder_problem(data_dir);
  if (problem.empty()) problem = data_folder_room_problem(data_dir);
  if (!problem.empty()) {
    gchar* shown = g_filename_display_name(data_dir);
    std::fprintf(
        stderr,
        "vorla: cannot write the data folder %s (%s): changes will not be kept in this run\n",
        shown, problem.c_str());
    unwritable_data_folder_ = shown;
    g_free(shown);
    if (auto copy = copy_stored_data(data_dir); copy) {
      stored_data_copy_ = std::move(copy).value();
    } else {
      std::fprintf(stderr,
                   "vorla: cannot copy the stored data of the data folder %s (to %s): the saved "
                   "tasks are not shown in this run\n",
                   unwritable_data_folder_->c_str(), copy.error().c_str());
      stored_data_unavailable_ = copy.error();
    }
    if (stored_data_copy_.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      const std::string copy_cache = stored_data_copy_ + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", stored_data_copy_.c_str(),
                                             "base-cache-directory", copy_cache.c_str(), nullptr);
    }
  } else {
    data_folder_ = data_dir;
    data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory",
                                           cache_dir, nullptr);
  }
  g_free(data_dir);
  g_free(cache_dir);
  return data;
}

std::optional<std::string> GtkApp::unwritable_data_folder(
    std::optional<std::uintmax_t> document_bytes) const {
  if (unwritable_data_folder_ || data_folder_.empty()) return unwritable_data_folder_;
  const std::string problem = data_folder_room_problem(data_folder_.c_str(), document_bytes);
  gchar* shown = g_filename_display_name(data_folder_.c_str());
  std::optional<std::string> answer;
  if (!problem.empty()) answer = shown;
  if (problem.empty() == out_of_room_) {
    out_of_room_ = !problem.empty();
    if (out_of_room_) {
      std::fprintf(
          stderr,
          "vorla: cannot write the data folder %s (%s): changes are not kept until there is room\n",
          shown, problem.c_str());
    } else {
      std::fprintf(stderr, "vorla: the data folder %s has room again\n", shown);
    }
  }
  g_free(shown);
  return answer;
}

Result<int> GtkApp::run() {
  g_idle_add_full(G_PRIORITY_HIGH, guarded<&GtkApp::on_ready>, this, nullptr);
  g_main_loop_run(loop_);
  remove_stored_data_copy(stored_data_copy_);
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
      app->finish(
          fail("Failed to setup app: error encountered during setup hook: " + done.error()));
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

Result<void> GtkApp::set_background_colour(std::string_view label, const GdkRGBA& colour) {
  for (auto& window : windows_) {
    if (window->closed || window->label != label || window->view == nullptr) continue;
    window->background = colour;
    webkit_web_view_set_background_color(window->view, &colour);
    return {};
  }
  return fail("the window `" + std::string(label) + "` has no view");
}

Result<void> GtkApp::open_external(std::string_view url) {
  if (auto allowed = context_.permissions.check_open_url(url); !allowed) return allowed;
  std::string address(url);
  if (auto opened = open_with_default_program(address.c_str(), "no program opens it"); !opened)
    return fail("failed to open " + address + ": " + opened.error());
  return {};
}

Result<HostWindow*> GtkApp::create_window(const package::WindowConfig& config) {
  auto record = std::make_unique<HostWindow>();
  HostWindow* host = record.get();
  host->app = this;
  host->label = config.label;
  host->window = new_toplevel(config, context_.default_window_icon);
  if (host->window == nullptr) return fail("cannot create the window `" + config.label + "`");
  if (auto added = add_view(host, config); !added) return fail(added.error());
  g_signal_connect(host->window, "destroy", G_CALLBACK(guarded<&GtkApp::on_destroy>), host);
  g_signal_connect(host->window, "delete-event", G_CALLBACK(guarded<&GtkApp::on_delete>), host);
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(host->window));
  host->focus_when_shown = config.focus;
  place_view(host, config);
  host->layer = std::make_unique<GtkWindowLayer>(config.label, GTK_WINDOW(host->window));
  if (host->holder != nullptr) host->layer->await_first_frame({true, config.focus});
  windows_.push_back(std::move(record));

  host->page = page_address(config.url);
  webkit_web_view_load_uri(host->view, host->page.c_str());
  gtk_widget_show(GTK_WIDGET(host->view));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(host->window));
  if (host->holder != nullptr) {
    gtk_widget_show(host->holder);
  } else if (config.visible) {
    map_window(host);
  }
  return host;
}

// The view, its content manager (the page's channels and scripts) and the
// view's signals.
Result<void> GtkApp::add_view(HostWindow* host, const package::WindowConfig& config) {
  host->content = webkit_user_content_manager_new();
  connect_command_channels(host);
  for (const auto& source : page_scripts_for(maps_with_first_frame(config))) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(host->content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = new_view_settings(config, cpu_painting_);
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", host->content,
      "settings", settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (view_widget == nullptr)
    return fail("cannot create the web view of the window `" + config.label + "`");
  host->view = WEBKIT_WEB_VIEW(view_widget);
  if (config.transparent && !cpu_painting_) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(host->view, &clear);
  } else if (config.transparent) {
    // Workaround "no see-through on the CPU". Reason: painting on the CPU,
    // WebKit (2.50, its Skia build) copies each repainted part of the page
    // into the view's backing store by drawing it over what the store held
    // (ShareableBitmap::paint draws with Skia's default source-over, whatever
    // operator the store asked for), so a see-through pixel is blended over
    // the frame before instead of replacing it: a closed dialog stays behind,
    // faded, a see-through canvas turns opaque, antialiased corners thicken,
    // until a resize makes a new store. Only opaque pixels replace what they
    // cover, so the view paints on an opaque colour there, which the page
    // sets to its canvas colour (webview.set_background_color, as it tells
    // when its colour changes): the window is opaque on the CPU, and the
    // canvas opacity setting shows no desktop through. Remove when: WebKit's
    // non-accelerated backing store copies its updates (source operator)
    // instead of blending them.
    const GdkRGBA under = background_of(host);
    webkit_web_view_set_background_color(host->view, &under);
  }
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(guarded<&GtkApp::on_decide_policy>),
                   host);
  g_signal_connect(host->view, "create", G_CALLBACK(guarded<&GtkApp::on_create>), host);
  g_signal_connect(host->view, "button-press-event", G_CALLBACK(guarded<&GtkApp::on_button_press>),
                   host);
  g_signal_connect(host->view, "close", G_CALLBACK(guarded<&GtkApp::on_view_close>), host);
  g_signal_connect(host->view, "context-menu", G_CALLBACK(guarded<&on_context_menu>), nullptr);
  g_signal_connect(host->view, "web-process-terminated",
                   G_CALLBACK(guarded<&GtkApp::on_web_process_terminated>), host);
  g_signal_connect(host->view, "load-failed", G_CALLBACK(guarded<&GtkApp::on_load_failed>), host);
  if (!config.drag_drop_enabled)
    gtk_drag_dest_unset(view_widget);  // nothing dropped reaches the page
  return {};
}

// The host's scripts for every page, and each service's, in the order they run.
std::vector<std::string> GtkApp::page_scripts_for(bool map_with_first_frame) const {
  std::vector<std::string> scripts{kDragRegionScript,
                                   std::string("document.documentElement.dataset.paint = '") +
                                       (cpu_painting_ ? "cpu" : "gpu") + "';"};
  // Frozen before any script of the page (or of the host) runs.
  if (context_.config.security.freeze_prototype)
    scripts.insert(scripts.begin(), "Object.freeze(Object.prototype);");
  if (map_with_first_frame) scripts.push_back(kFirstFrameScript);
  for (Service* service : service_list_) {
    for (auto& script : service->page_scripts()) scripts.push_back(std::move(script));
  }
  return scripts;
}

// Mapped once the first frame is there, or at once.
void GtkApp::place_view(HostWindow* host, const package::WindowConfig& config) {
  GtkWidget* view = GTK_WIDGET(host->view);
  if (!maps_with_first_frame(config)) {
    gtk_container_add(GTK_CONTAINER(host->window), view);
    return;
  }
  // A window mapped before the page's first frame shows nothing until that
  // frame, and WebKit paints only a view that is mapped: the view paints
  // its first frame in an offscreen window of the same size, and the
  // window is mapped with it once the page says that frame is there (or
  // when anything shows the window sooner). WebKit's GPU path does not
  // survive that move (it goes on drawing for the offscreen window, and
  // the window stays empty): there the window is mapped at once and shows
  // the colour under the page until the first frame.
  host->holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(host->holder), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.transparent) gtk_widget_set_visual(host->holder, gtk_widget_get_visual(host->window));
  gtk_container_add(GTK_CONTAINER(host->holder), view);
  g_signal_connect(host->window, "show", G_CALLBACK(guarded<&GtkApp::on_window_show>), host);
  host->reveal_fallback =
      g_timeout_add_seconds(kRevealFallbackSeconds, guarded<&GtkApp::on_reveal_fallback>, host);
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

// The first frame is there: map the window with it, if it is still to be
// shown (Ctrl+0 or show_window may have asked for it meanwhile, hide_window
// for the opposite). Only the first time; a reloaded page says so again and
// must not show a window that was hidden.
void GtkApp::reveal(HostWindow* host) {
  if (host->closed || host->layer == nullptr) return;
  auto first = host->layer->first_frame_arrived();
  if (!first) return;
  adopt_view(host);
  if (!first->shown) {
    // Shown later, it has the colour under the page until it is drawn.
    fill_until_drawn(host);
    return;
  }
  host->focus_when_shown = first->focus;
  map_window(host);
}

void GtkApp::map_window(HostWindow* host) {
  fill_until_drawn(host);
  gtk_widget_show(host->window);
  if (host->focus_when_shown) {
    gtk_window_present_with_time(GTK_WINDOW(host->window),
                                 compat::current_server_time(host->window));
  }
  if (host->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(host->view));
}

gboolean GtkApp::on_reveal_fallback(gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->reveal_fallback = 0;
  reveal(host);
  return G_SOURCE_REMOVE;
}

// Shown before its first frame by anything but the window layer: the view
// goes in at once and paints there, and the window no longer waits.
void GtkApp::on_window_show(GtkWidget*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  adopt_view(host);
  if (host->layer != nullptr) (void)host->layer->first_frame_arrived();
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
  if (window->close_deadline != 0) g_source_remove(std::exchange(window->close_deadline, 0));
  if (window->holder != nullptr) gtk_widget_destroy(std::exchange(window->holder, nullptr));
  window->view = nullptr;
  window->window = nullptr;
  bool any_open =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w->closed; });
  if (!any_open) finish(0);
}

gboolean GtkApp::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS)
    host->last_press = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    open_in_browser(host, uri);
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
  open_in_browser(host, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vorla");
  const auto& version = app->context_.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                      static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(guarded<&GtkApp::on_automation_create_web_view>), app);
}

WebKitWebView* GtkApp::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkApp*>(self)->main_view();
}

}  // namespace vorla::host::gtk

namespace vorla::host {

Result<std::unique_ptr<App>> Builder::build(package::AppContext context) && {
  auto app =
      std::make_unique<gtk::GtkApp>(std::move(context), std::move(services_), std::move(setup_),
                                    std::move(handler_), std::move(scheme_));
  if (auto ready = app->init(); !ready) return fail(ready.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace vorla::host
