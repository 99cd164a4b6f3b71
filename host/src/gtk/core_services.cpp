// The platform's core services as far as this host implements them: the
// queries on windows, web views, the application and paths. Everything else
// of the core answers that this host does not support it.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>

#include "gtk_app.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

std::string not_supported(std::string_view service, std::string_view command) {
  return std::string(service) + "." + std::string(command) + " is not supported by this host";
}

GtkWindow* gtk_window_of(const Invocation& call) {
  auto* layer = dynamic_cast<GtkWindowLayer*>(call.window);
  return layer != nullptr ? layer->gtk_window() : nullptr;
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
      {"size", {{"width", geometry.width * scale}, {"height", geometry.height * scale}}},
      {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
      {"workArea",
       {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
        {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
      {"scaleFactor", scale},
  };
}

// A query's answer: any JSON value, or an error.
struct Answer : Result<nlohmann::json> {
  template <class T>
    requires(std::is_constructible_v<nlohmann::json, T &&> && !std::is_same_v<std::decay_t<T>, Error> &&
             !std::is_same_v<std::decay_t<T>, Result<nlohmann::json>>)
  Answer(T&& value) : Result<nlohmann::json>(nlohmann::json(std::forward<T>(value))) {}  // NOLINT
  Answer(Error error) : Result<nlohmann::json>(std::move(error)) {}                        // NOLINT
  Answer(Result<nlohmann::json> result) : Result<nlohmann::json>(std::move(result)) {}    // NOLINT
};

using Query = std::function<Answer(GtkApp&, Invocation&, GtkWindow*)>;

class CoreService final : public Service {
 public:
  CoreService(GtkApp& app, std::string name, std::map<std::string, Query, std::less<>> queries)
      : app_(app), name_(std::move(name)), queries_(std::move(queries)) {}

  std::string_view name() const override { return name_; }

  bool handle(std::string_view command, Invocation& call) override {
    auto query = queries_.find(command);
    if (query == queries_.end()) {
      call.reply->reject(not_supported(name_, command));
      return true;
    }
    GtkWindow* window = gtk_window_of(call);
    auto answer = query->second(app_, call, window);
    if (answer) {
      call.reply->resolve(std::move(answer).value());
    } else {
      call.reply->reject(answer.error());
    }
    return true;
  }

 private:
  GtkApp& app_;
  std::string name_;
  std::map<std::string, Query, std::less<>> queries_;
};

std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

Result<nlohmann::json> need_window(GtkWindow* window) {
  if (window == nullptr) return fail("runtime error: the calling web view has no window");
  return nlohmann::json(nullptr);
}

#define VORLA_WINDOW_QUERY(...)                                              \
  [](GtkApp&, Invocation & call, GtkWindow * window) -> Answer { \
    (void)call;                                                               \
    if (auto ok = need_window(window); !ok) return ok;                        \
    __VA_ARGS__                                                               \
  }

std::map<std::string, Query, std::less<>> window_queries() {
  std::map<std::string, Query, std::less<>> q;
  q["available_monitors"] = VORLA_WINDOW_QUERY({
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return list;
  });
  q["current_monitor"] = VORLA_WINDOW_QUERY({
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window == nullptr) return nlohmann::json(nullptr);
    return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk_window));
  });
  q["primary_monitor"] = VORLA_WINDOW_QUERY({
    return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window))));
  });
  q["monitor_from_point"] = VORLA_WINDOW_QUERY({
    auto x = number_arg(call, "x");
    if (!x) return fail(x.error());
    auto y = number_arg(call, "y");
    if (!y) return fail(y.error());
    // The toolkit takes whole logical pixels; a point beyond them is off every screen anyway.
    auto pixel = [](double value) {
      return static_cast<int>(std::clamp(value, double{INT_MIN / 2}, double{INT_MAX / 2}));
    };
    return monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window)), pixel(x.value()),
                                                         pixel(y.value())));
  });
  q["cursor_position"] = VORLA_WINDOW_QUERY({
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  });
  q["list"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& config : app.context().config.windows) {
      if (app.get_window(config.label) != nullptr) labels.push_back(config.label);
    }
    return labels;
  };
  auto position = [](GtkWindow* window, bool outer) -> nlohmann::json {
    int x = 0, y = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window != nullptr) {
      if (outer) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        x = frame.x, y = frame.y;
      } else {
        gdk_window_get_origin(gdk_window, &x, &y);
      }
    }
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {{"x", x * scale}, {"y", y * scale}};
  };
  auto size = [](GtkWindow* window) -> nlohmann::json {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {{"width", width * scale}, {"height", height * scale}};
  };
  q["inner_position"] = [position](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    return position(w, false);
  };
  q["outer_position"] = [position](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    return position(w, true);
  };
  q["inner_size"] = [size](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    return size(w);
  };
  q["outer_size"] = q["inner_size"];  // frameless: the frame adds nothing
  q["scale_factor"] = VORLA_WINDOW_QUERY({ return gtk_widget_get_scale_factor(GTK_WIDGET(window)); });
  q["theme"] = VORLA_WINDOW_QUERY({
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  });
  q["title"] = VORLA_WINDOW_QUERY({
    const char* title = gtk_window_get_title(window);
    return title != nullptr ? title : "";
  });
  q["is_always_on_top"] = VORLA_WINDOW_QUERY({
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ABOVE) != 0;
  });
  q["is_closable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_deletable(window) != FALSE; });
  q["is_decorated"] = VORLA_WINDOW_QUERY({ return gtk_window_get_decorated(window) != FALSE; });
  q["is_enabled"] = VORLA_WINDOW_QUERY({ return gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE; });
  q["is_focused"] = VORLA_WINDOW_QUERY({ return gtk_window_is_active(window) != FALSE; });
  q["is_fullscreen"] = VORLA_WINDOW_QUERY({
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
  q["is_maximizable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_resizable(window) != FALSE; });
  q["is_minimizable"] = VORLA_WINDOW_QUERY({ return true; });
  q["is_resizable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_resizable(window) != FALSE; });
  q["is_visible"] = VORLA_WINDOW_QUERY({ return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; });
  q["is_maximized"] = [](GtkApp&, Invocation& call, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    auto answer = call.window->is_maximized();
    if (!answer) return fail(answer.error());
    return answer.value();
  };
  q["is_minimized"] = [](GtkApp&, Invocation& call, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    auto answer = call.window->is_minimized();
    if (!answer) return fail(answer.error());
    return answer.value();
  };
  q["internal_toggle_maximize"] = [](GtkApp&, Invocation& call, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    if (!gtk_window_get_resizable(w)) return nlohmann::json(nullptr);
    auto maximized = call.window->is_maximized();
    auto done = maximized.ok() && maximized.value() ? call.window->unmaximize() : call.window->maximize();
    if (!done) return fail(done.error());
    return nlohmann::json(nullptr);
  };
  return q;
}

std::map<std::string, Query, std::less<>> webview_queries() {
  std::map<std::string, Query, std::less<>> q;
  q["list"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& config : app.context().config.windows) {
      if (app.get_window(config.label) != nullptr) {
        list.push_back({{"label", config.label}, {"windowLabel", config.label}});
      }
    }
    return list;
  };
  q["position"] = [](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    return nlohmann::json{{"x", 0}, {"y", 0}};  // the view fills its window
  };
  q["size"] = [](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    int width = child != nullptr ? gtk_widget_get_allocated_width(child) : 0;
    int height = child != nullptr ? gtk_widget_get_allocated_height(child) : 0;
    return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
  };
  q["internal_toggle_devtools"] = [](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
      return fail("webview.internal_toggle_devtools is not supported by this host: developer tools are off");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_attached_height(inspector) > 0 || webkit_web_inspector_is_attached(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return nlohmann::json(nullptr);
  };
  return q;
}

std::map<std::string, Query, std::less<>> app_queries() {
  std::map<std::string, Query, std::less<>> q;
  q["name"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.product_name;
  };
  q["version"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.version;
  };
  q["identifier"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.identifier;
  };
  q["platform_version"] = [](GtkApp&, Invocation&, GtkWindow*) -> Answer {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  };
  q["bundle_type"] = [](GtkApp&, Invocation&, GtkWindow*) -> Answer { return nullptr; };
  return q;
}

std::map<std::string, Query, std::less<>> path_queries() {
  namespace fs = std::filesystem;
  std::map<std::string, Query, std::less<>> q;
  q["resolve_directory"] = [](GtkApp& app, Invocation& call, GtkWindow*) -> Answer {
    // The base folders by the numbers the page's path API uses for them.
    static const std::map<int, std::function<std::string(const std::string&)>> folders{
        {1, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_MUSIC))); }},
        {2, [](const std::string&) { return std::string(g_get_user_cache_dir()); }},
        {3, [](const std::string&) { return std::string(g_get_user_config_dir()); }},
        {4, [](const std::string&) { return std::string(g_get_user_data_dir()); }},
        {5, [](const std::string&) { return std::string(g_get_user_data_dir()); }},
        {6, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP))); }},
        {7, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))); }},
        {8, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))); }},
        {11, [](const std::string&) { return std::string(g_get_home_dir()); }},
        {12, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES))); }},
        {14, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_PUBLIC_SHARE))); }},
        {17, [](const std::string&) { return std::string(g_get_tmp_dir()); }},
        {18, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_TEMPLATES))); }},
        {19, [](const std::string&) { return std::string(or_empty(g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS))); }},
        {21, [](const std::string& id) { return std::string(g_get_user_config_dir()) + "/" + id; }},
        {22, [](const std::string& id) { return std::string(g_get_user_data_dir()) + "/" + id; }},
        {23, [](const std::string& id) { return std::string(g_get_user_data_dir()) + "/" + id; }},
        {24, [](const std::string& id) { return std::string(g_get_user_cache_dir()) + "/" + id; }},
        {25, [](const std::string& id) { return std::string(g_get_user_data_dir()) + "/" + id + "/logs"; }},
    };
    auto directory = integer_arg(call, "directory", INT32_MIN, INT32_MAX);
    if (!directory) return fail(directory.error());
    auto sub_path = optional_text_arg(call, "path");
    if (!sub_path) return fail(sub_path.error());
    auto folder = folders.find(static_cast<int>(directory.value()));
    if (folder == folders.end()) return fail("path.resolve_directory: this folder is not supported by this host");
    std::string base = folder->second(app.context().config.identifier);
    if (base.empty()) return fail("unknown path");
    if (sub_path.value()) return (fs::path(base) / *sub_path.value()).lexically_normal().string();
    return base;
  };
  q["normalize"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    return fs::path(path.value()).lexically_normal().string();
  };
  q["join"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto paths = text_list_arg(call, "paths");
    if (!paths) return fail(paths.error());
    fs::path joined;
    for (const auto& part : paths.value()) joined /= part;
    return joined.lexically_normal().string();
  };
  q["dirname"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    return fs::path(path.value()).parent_path().string();
  };
  q["extname"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    auto extension = fs::path(path.value()).extension().string();
    if (extension.empty()) return fail("path has no extension");
    return extension.substr(1);
  };
  q["basename"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    auto ext = optional_text_arg(call, "ext");
    if (!ext) return fail(ext.error());
    std::string name = fs::path(path.value()).filename().string();
    if (ext.value()) {
      const std::string& suffix = *ext.value();
      if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    return name;
  };
  q["is_absolute"] = [](GtkApp&, Invocation& call, GtkWindow*) -> Answer {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    return fs::path(path.value()).is_absolute();
  };
  return q;
}

}  // namespace

std::vector<std::unique_ptr<Service>> make_core_services(GtkApp& app) {
  std::vector<std::unique_ptr<Service>> core;
  core.push_back(std::make_unique<CoreService>(app, "window", window_queries()));
  core.push_back(std::make_unique<CoreService>(app, "webview", webview_queries()));
  core.push_back(std::make_unique<CoreService>(app, "app", app_queries()));
  core.push_back(std::make_unique<CoreService>(app, "path", path_queries()));
  for (const char* name : {"event", "image", "menu", "resource", "tray"}) {
    core.push_back(std::make_unique<CoreService>(app, name, std::map<std::string, Query, std::less<>>{}));
  }
  return core;
}

}  // namespace vorla::host::gtk
