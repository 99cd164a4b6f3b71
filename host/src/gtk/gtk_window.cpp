#include "gtk_window.hpp"

#include "guard.hpp"

namespace vorla::host::gtk {

GtkWindowLayer::GtkWindowLayer(std::string label, GtkWindow* window)
    : label_(std::move(label)), window_(window) {
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  state_handler_ =
      g_signal_connect(window_, "window-state-event",
                       G_CALLBACK(guarded<&GtkWindowLayer::on_window_state_event>), this);
}

GtkWindowLayer::~GtkWindowLayer() {
  if (window_ != nullptr) {
    g_signal_handler_disconnect(window_, state_handler_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

gboolean GtkWindowLayer::on_window_state_event(GtkWidget*, GdkEventWindowState* event,
                                               gpointer self) {
  auto* layer = static_cast<GtkWindowLayer*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) layer->pending_maximized_.reset();
  return FALSE;
}

Result<GtkWindow*> GtkWindowLayer::alive() const {
  if (window_ == nullptr || gtk_widget_in_destruction(GTK_WIDGET(window_))) {
    return runtime_error("the window `" + label_ + "` has been closed");
  }
  return window_;
}

// The alpha lasts only until the window's visibility or state changes
// (hidden, shown, restored from minimized, maximized, restored), as with the
// layered-window alpha on Windows, whose style is rewritten on each such
// change; the program behaves the same on both systems.
void GtkWindowLayer::reset_opacity() {
  if (alpha_ == 255) return;
  alpha_ = 255;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_)))
    gdk_window_set_opacity(gdk_window, 1.0);
}

template <class Step>
Result<void> GtkWindowLayer::change_state(Step step) {
  if (auto window = alive(); !window) return fail(window.error());
  step();
  reset_opacity();
  return {};
}

Result<bool> GtkWindowLayer::is_minimized() const {
  auto window = alive();
  if (!window) return fail(window.error());
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return hidden_while_minimized_;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr) return false;
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWindowLayer::is_maximized() const {
  auto window = alive();
  if (!window) return fail(window.error());
  if (pending_maximized_) return *pending_maximized_;
  return gtk_window_is_maximized(window_) != FALSE;
}

Result<void> GtkWindowLayer::unminimize() {
  return change_state([this] {
    hidden_while_minimized_ = false;
    gtk_window_deiconify(window_);
  });
}

Result<void> GtkWindowLayer::show() {
  if (auto window = alive(); !window) return fail(window.error());
  if (awaiting_first_frame_) {
    awaiting_first_frame_->shown = true;
    return {};
  }
  // Showing a window already on screen changes nothing, its alpha included.
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return {};
  // GTK forgets a window's place when it is unmapped and places it anew (in
  // the centre, as configured) when it is mapped again: a window that was
  // only hidden goes back where it was hidden.
  if (hidden_at_) gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
  gtk_widget_show(GTK_WIDGET(window_));
  reset_opacity();
  return {};
}

Result<void> GtkWindowLayer::hide() {
  if (auto window = alive(); !window) return fail(window.error());
  if (awaiting_first_frame_) {
    awaiting_first_frame_ = FirstShow{};
    return {};
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return {};
  auto minimized = is_minimized();
  hidden_while_minimized_ = minimized.ok() && minimized.value();
  remember_place();
  gtk_widget_hide(GTK_WIDGET(window_));
  reset_opacity();
  return {};
}

// A maximized or full-screen window fills the screen; it is mapped with
// that state again, and its normal place stays the one known before.
void GtkWindowLayer::remember_place() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr) return;
  if (gdk_window_get_state(gdk_window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    return;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  hidden_at_ = {x, y};
}

Result<void> GtkWindowLayer::focus() {
  if (auto window = alive(); !window) return fail(window.error());
  if (awaiting_first_frame_ && awaiting_first_frame_->shown) {
    awaiting_first_frame_->focus = true;
    return {};
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    return runtime_error("the window `" + label_ + "` is hidden and cannot take the focus");
  }
  gtk_window_present_with_time(window_, compat::current_server_time(GTK_WIDGET(window_)));
  return {};
}

Result<void> GtkWindowLayer::minimize() {
  if (auto window = alive(); !window) return fail(window.error());
  gtk_window_iconify(window_);
  return {};
}

Result<void> GtkWindowLayer::maximize() {
  return change_state([this] {
    pending_maximized_ = true;
    gtk_window_maximize(window_);
  });
}

Result<void> GtkWindowLayer::unmaximize() {
  return change_state([this] {
    pending_maximized_ = false;
    gtk_window_unmaximize(window_);
  });
}

namespace {

// The close request waits in the event loop's queue; the window may be gone
// by the time it is taken up.
struct CloseRequest {
  GtkWindow* window;
  static gboolean run(gpointer data) {
    auto* request = static_cast<CloseRequest*>(data);
    if (request->window != nullptr) gtk_window_close(request->window);
    return G_SOURCE_REMOVE;
  }
  static void destroy(gpointer data) {
    auto* request = static_cast<CloseRequest*>(data);
    if (request->window != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(request->window),
                                   reinterpret_cast<gpointer*>(&request->window));
    }
    delete request;
  }
};

}  // namespace

Result<void> GtkWindowLayer::close() {
  if (auto window = alive(); !window) return fail(window.error());
  auto* request = new CloseRequest{window_};
  g_object_add_weak_pointer(G_OBJECT(request->window),
                            reinterpret_cast<gpointer*>(&request->window));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, guarded<&CloseRequest::run>, request,
                  &CloseRequest::destroy);
  return {};
}

Result<void> GtkWindowLayer::set_opacity(std::uint8_t alpha) {
  if (auto window = alive(); !window) return fail(window.error());
  // The toplevel's _NET_WM_WINDOW_OPACITY, which a compositor applies to the
  // whole window. (gtk_widget_set_opacity does not set it on a window with
  // an RGBA visual: GTK paints the window's content with the alpha instead.)
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr)
    return runtime_error("the window `" + label_ + "` has no native window for its opacity");
  alpha_ = alpha;
  gdk_window_set_opacity(gdk_window, alpha / 255.0);
  return {};
}

}  // namespace vorla::host::gtk
