// The window service: queries on the calling window, its monitors and the
// pointer; internal_toggle_maximize is its one change.
#include <algorithm>
#include <climits>

#include "core_service.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

// A null monitor gives JSON null. Every rectangle is multiplied by the monitor's own scale factor,
// so a 1920×1080 monitor at scale 2 reports 3840×2160.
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

void add_monitor_queries(QueryTable& q) {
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
    return monitor_json(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk_window));
  });
  q["primary_monitor"] = VORLA_WINDOW_QUERY({
    return monitor_json(
        gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window))));
  });
  q["monitor_from_point"] = VORLA_WINDOW_QUERY({
    auto x = number_arg(call, "x");
    if (!x) return fail(x.error());
    auto y = number_arg(call, "y");
    if (!y) return fail(y.error());
    // The toolkit takes whole logical pixels; a point beyond them is off every screen anyway.
    auto pixel = [](double value) {
      // Values are clamped to half the int range and then truncated toward zero: 10.7 becomes 10,
      // and 1e12 becomes INT_MAX / 2.
      return static_cast<int>(std::clamp(value, double{INT_MIN / 2}, double{INT_MAX / 2}));
    };
    return monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window)),
                                                         pixel(x.value()), pixel(y.value())));
  });
  q["cursor_position"] = VORLA_WINDOW_QUERY({
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  });
}

void add_geometry_queries(QueryTable& q) {
  // Returns only the labels of configured windows that are currently open, in configuration order.
  q["list"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& config : app.context().config.windows) {
      if (app.get_window(config.label) != nullptr) labels.push_back(config.label);
    }
    return labels;
  };
  // Outer position uses the frame extents, including decorations; inner position uses the client
  // area's origin. An unrealised window reports 0,0.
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
    // Positions are scaled by the window's factor, so a logical 100,50 at scale 2 reports 200,100.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {{"x", x * scale}, {"y", y * scale}};
  };
  auto size = [](GtkWindow* window) -> nlohmann::json {
    int width = 0, height = 0;
    // The size comes back in logical pixels and is scaled below like the positions.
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
  // Both keys share one function object, so they always give the same answer.
  q["outer_size"] = q["inner_size"];  // frameless: the frame adds nothing
  q["scale_factor"] =
      VORLA_WINDOW_QUERY({ return gtk_widget_get_scale_factor(GTK_WIDGET(window)); });
}

void add_state_queries(QueryTable& q) {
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
    return gdk_window != nullptr &&
           (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ABOVE) != 0;
  });
  q["is_closable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_deletable(window) != FALSE; });
  q["is_decorated"] = VORLA_WINDOW_QUERY({ return gtk_window_get_decorated(window) != FALSE; });
  q["is_enabled"] =
      VORLA_WINDOW_QUERY({ return gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE; });
  q["is_focused"] = VORLA_WINDOW_QUERY({ return gtk_window_is_active(window) != FALSE; });
  q["is_fullscreen"] = VORLA_WINDOW_QUERY({
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window != nullptr &&
           (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
  // Maximizable simply mirrors resizable, and is_minimizable is always true.
  q["is_maximizable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_resizable(window) != FALSE; });
  q["is_minimizable"] = VORLA_WINDOW_QUERY({ return true; });
  q["is_resizable"] = VORLA_WINDOW_QUERY({ return gtk_window_get_resizable(window) != FALSE; });
  q["is_visible"] =
      VORLA_WINDOW_QUERY({ return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; });
  q["is_maximized"] = [](GtkApp&, Invocation& call, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    // The state comes from the host's window object, not from the GDK state flags used above.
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
    // For a window that is not resizable, the toggle does nothing and returns null rather than an
    // error.
    if (!gtk_window_get_resizable(w)) return nlohmann::json(nullptr);
    auto done = toggle_maximized(*call.window);
    if (!done) return fail(done.error());
    return nlohmann::json(nullptr);
  };
}

}  // namespace

// The three tables use distinct keys, so the order in which they are added does not change any
// entry.
QueryTable window_queries() {
  QueryTable q;
  add_monitor_queries(q);
  add_geometry_queries(q);
  add_state_queries(q);
  return q;
}

}  // namespace vorla::host::gtk
