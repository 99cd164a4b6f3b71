/*
 * Builds and runs the GTK and WebKit host. Builder::build makes a GtkApp and calls init, which
 * prepares the process, then makes one web context on the data folder and starts each service in
 * order. run queues on_ready, which creates the configured windows and then calls the setup hook,
 * and it runs the main loop until finish quits it. Each window is a HostWindow record in windows_;
 * a destroyed window's record stays there marked closed, and every lookup skips such records.
 */
#include "gtk_app.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "command_channel.hpp"
#include "end_signals.hpp"
#include "environment.hpp"
#include "first_frame.hpp"
#include "guard.hpp"
#include "navigation.hpp"
#include "page_lifecycle.hpp"
#include "paint_path.hpp"
#include "scheme.hpp"

namespace vorla::host::gtk {

namespace {

// Returns null only if GTK cannot make the window, which create_window then reports by label.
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
  // The icon is used only when its bytes cover width × height × 4 (32 × 32 needs 4096). It is read
  // as packed 8-bit RGBA with alpha, so each row is width × 4 bytes.
  if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  return window;
}

// Developer tools follow the config's devtools when it is given, otherwise whether VORLA_DEVTOOLS
// is set at all. Hardware acceleration is forced on or off by the paint path rather than left for
// WebKit to decide.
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

}  // namespace

// authority_ reads context_.permissions after context_ has taken the moved context, which holds
// only while context_ is declared before authority_.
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
  // This comes first, as end_on_signals requires: the signals must be blocked before GTK or WebKit
  // starts any thread.
  end_on_signals(*this);
  install_toolkit_fatal_handlers();
  auto arguments = process_arguments();
  // The first argument is the program itself and is skipped; --automation anywhere after it
  // counts, so {"vorla", "x", "--automation"} gives true. It must be known before the web context
  // and the views are made.
  automation_ = std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
                          "--automation") != arguments.end();
  avoid_session_bus_autolaunch();
  cpu_painting_ = choose_cpu_painting();
  // Only the X11 backend is allowed, so without an X display gtk_init_check fails instead of GTK
  // falling back to another backend; the global-shortcut service needs X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open the X display ") +
                (display != nullptr ? display : "(DISPLAY is not set)"));
  }
  loop_ = g_main_loop_new(nullptr, FALSE);

  // Private storage (incognito) for every window or none: the packaged
  // configuration gives them all the same setting.
  const bool incognito = std::any_of(context_.config.windows.begin(), context_.config.windows.end(),
                                     [](const package::WindowConfig& w) { return w.incognito; });
  // The data folder decides where the web context keeps its data. This reference to the manager is
  // dropped once the context has been made from it.
  WebKitWebsiteDataManager* data = data_folder_.open(incognito);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (web_context_ == nullptr) return fail("cannot create the web-view runtime");
  register_scheme(web_context_, *this);
  if (automation_) allow_automation(web_context_, *this);

  // Core services come after the builder's services, and service_list_ keeps the same order
  // without owning them. They start in that order, and the first failure ends init with the
  // service's name.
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

Result<int> GtkApp::run() {
  // This runs at high priority, so the windows are created as soon as the loop starts, ahead of
  // other pending sources; on_ready removes itself after one run.
  g_idle_add_full(G_PRIORITY_HIGH, guarded<&GtkApp::on_ready>, this, nullptr);
  g_main_loop_run(loop_);
  data_folder_.remove_copy();
  // If the loop quit without any outcome given, the result is 0.
  return outcome_.value_or(0);
}

// Only the first outcome is kept, so a setup failure followed by the last window closing still
// returns the failure. The loop is quit on every call.
void GtkApp::finish(Result<int> outcome) {
  if (!outcome_) outcome_ = std::move(outcome);
  g_main_loop_quit(loop_);
}

void GtkApp::exit(int code) { finish(code); }

// Windows with create unset are left for later. If a window cannot be made, the run ends and the
// setup hook is never called. The hook runs only after every configured window exists, so it can
// look them up by label.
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

// Closed records stay in windows_, so a label is matched only among open windows, and the first
// match wins.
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

// The colour is kept on the record as well as given to the view. The call fails when no open
// window with that label has a view.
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

// This function owns the record until it joins windows_, so a failure before then destroys it. The
// record joins before the page loads, so lookups by label or view find it from then on.
Result<HostWindow*> GtkApp::create_window(const package::WindowConfig& config) {
  auto record = std::make_unique<HostWindow>();
  HostWindow* host = record.get();
  host->app = this;
  host->label = config.label;
  host->window = new_toplevel(config, context_.default_window_icon);
  if (host->window == nullptr) return fail("cannot create the window `" + config.label + "`");
  if (auto added = add_view(host, config); !added) return fail(added.error());
  g_signal_connect(host->window, "destroy", G_CALLBACK(guarded<&GtkApp::on_destroy>), host);
  connect_page_lifecycle(host);
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(host->window));
  place_view(host, config, maps_with_first_frame(config));
  // The layer is made after place_view, and it is told to wait for the first frame only when
  // place_view chose the offscreen holder.
  host->layer = std::make_unique<GtkWindowLayer>(config.label, GTK_WINDOW(host->window));
  if (host->holder != nullptr) host->layer->await_first_frame({true, config.focus});
  windows_.push_back(std::move(record));

  host->page = page_address(config.url);
  webkit_web_view_load_uri(host->view, host->page.c_str());
  gtk_widget_show(GTK_WIDGET(host->view));
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(host->window));
  start_showing(host, config.visible);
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
  paint_view_background(host, config.transparent, cpu_painting_);
  connect_engine_requests(host);
  g_signal_connect(host->view, "button-press-event", G_CALLBACK(guarded<&GtkApp::on_button_press>),
                   host);
  hand_back_dropped_key_presses(host->view);
  if (!config.drag_drop_enabled)
    gtk_drag_dest_unset(view_widget);  // nothing dropped reaches the page
  return {};
}

// The host's scripts for every page, and each service's, in the order they run.
std::vector<std::string> GtkApp::page_scripts_for(bool map_with_first_frame) const {
  // The resulting order is: Object.prototype frozen first when the security config asks, then the
  // drag-region script, the paint mark (data-paint 'cpu' or 'gpu'), the first-frame script only
  // for windows that map with it, and each service's scripts in service order.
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

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->app->on_window_destroyed(host);
}

// The record stays in windows_ with closed set, and its widget pointers are cleared because GTK is
// destroying them. When this was the last open window, the loop ends with 0.
void GtkApp::on_window_destroyed(HostWindow* window) {
  window->closed = true;
  drop_first_frame(window);
  stop_close_wait(window);
  window->view = nullptr;
  window->window = nullptr;
  bool any_open =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return !w->closed; });
  if (!any_open) finish(0);
}

// The program ends as when its last window closes; with none open yet, at once.
void GtkApp::close_all_windows() {
  bool any_open = false;
  for (auto& window : windows_) {
    if (window->closed) continue;
    any_open = true;
    close_as_by_window_manager(window.get());
  }
  if (!any_open) finish(0);
}

gboolean GtkApp::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Only single presses are recorded, not double or triple clicks. Returning FALSE lets the view
  // handle the press as usual.
  if (event->type == GDK_BUTTON_PRESS)
    host->last_press = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

}  // namespace vorla::host::gtk

namespace vorla::host {

// Callable only on an rvalue: the builder's services, setup hook, command handler and scheme table
// move into the app. When init fails, the app is destroyed and its error is returned.
Result<std::unique_ptr<App>> Builder::build(package::AppContext context) && {
  auto app =
      std::make_unique<gtk::GtkApp>(std::move(context), std::move(services_), std::move(setup_),
                                    std::move(handler_), std::move(scheme_));
  if (auto ready = app->init(); !ready) return fail(ready.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace vorla::host
