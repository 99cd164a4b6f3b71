// The web-view service: the views (one a window, filling it), their
// background and the inspector.
#include <cstdint>
#include <string_view>

#include "core_service.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

constexpr std::string_view kSetBackgroundColor = "webview.set_background_color";

// `color`: [red, green, blue] or [red, green, blue, alpha], each 0 to 255.
Result<GdkRGBA> colour_arg(const Invocation& call) {
  // Every refusal names the command and the `color` key along with the reason.
  const auto refuse = [](std::string_view why) {
    return fail(invalid_args(kSetBackgroundColor, "color", why));
  };
  if (!call.args.contains("color")) return refuse("missing required key `color`");
  const nlohmann::json& value = call.args["color"];
  if (!value.is_array() || value.size() < 3 || value.size() > 4)
    return refuse("expected [red, green, blue] or [red, green, blue, alpha]");
  // Alpha defaults to 255, so a three-channel colour is opaque.
  double channels[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Non-integers such as 12.5 and values outside 0 to 255 are refused before any conversion.
    if (!value[i].is_number_integer() || value[i].get<std::int64_t>() < 0 ||
        value[i].get<std::int64_t>() > 255)
      return refuse("each channel is a whole number from 0 to 255");
    channels[i] = static_cast<double>(value[i].get<std::int64_t>());
  }
  // Channels map to 0 to 1: [255, 128, 0] gives about {1.0, 0.502, 0.0, 1.0}.
  return GdkRGBA{channels[0] / 255, channels[1] / 255, channels[2] / 255, channels[3] / 255};
}

}  // namespace

QueryTable webview_queries() {
  QueryTable q;
  // Lists only configured windows that are currently open, in configuration order. The label and
  // windowLabel are the same because each view fills its own window.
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
    // A window without a child reports 0 by 0.
    int width = child != nullptr ? gtk_widget_get_allocated_width(child) : 0;
    int height = child != nullptr ? gtk_widget_get_allocated_height(child) : 0;
    // Logical sizes are multiplied by the scale factor, so an 800-wide view at scale 2 reports
    // 1600.
    return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
  };
  // What the window shows of the view where the page paints nothing.
  q["set_background_color"] = [](GtkApp& app, Invocation& call, GtkWindow*) -> Answer {
    auto colour = colour_arg(call);
    if (!colour) return fail(colour.error());
    // The app's error is passed through unchanged, for example for an unknown window label.
    if (auto set = app.set_background_colour(call.window_label, colour.value()); !set)
      return fail(set.error());
    return nlohmann::json(nullptr);
  };
  q["internal_toggle_devtools"] = [](GtkApp&, Invocation&, GtkWindow* w) -> Answer {
    if (auto ok = need_window(w); !ok) return ok;
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
    // When developer extras are off, the toggle fails instead of doing nothing.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
      return fail(
          "webview.internal_toggle_devtools is not supported by this host: developer tools are "
          "off");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector counts as open when it is attached or has an attached height. Then it is
    // closed; otherwise it is shown.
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
