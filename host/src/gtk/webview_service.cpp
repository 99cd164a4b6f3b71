// The web-view service: the views (one a window, filling it) and the
// inspector.
#include "core_service.hpp"

namespace vorla::host::gtk {

QueryTable webview_queries() {
  QueryTable q;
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
      return fail(
          "webview.internal_toggle_devtools is not supported by this host: developer tools are "
          "off");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_attached_height(inspector) > 0 ||
        webkit_web_inspector_is_attached(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return nlohmann::json(nullptr);
  };
  return q;
}

}  // namespace vorla::host::gtk
