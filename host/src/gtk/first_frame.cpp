#include "first_frame.hpp"

#include <utility>

#include "guard.hpp"
#include "paint_path.hpp"

namespace vorla::host::gtk {

namespace {

// A page that never paints anything contentful (a broken build, a web
// process that hangs) still gets its window after this long.
constexpr guint kRevealFallbackSeconds = 20;

// Between the map and GTK's first drawing of the window the X server shows
// the window's background, by default none at all: black without a
// compositor. There it is the colour under the page; a compositor shows an
// undrawn window as nothing, which is left so.
void fill_until_drawn(HostWindow* host) {
  GtkWidget* window = host->window;
  if (gdk_screen_is_composited(gtk_widget_get_screen(window))) return;
  gtk_widget_realize(window);
  compat::set_window_background(window, background_of(host));
}

// Moves the view from its offscreen window into its own window.
void adopt_view(HostWindow* host) {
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

gboolean on_reveal_fallback(gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->reveal_fallback = 0;
  reveal(host);
  return G_SOURCE_REMOVE;
}

// Shown before its first frame by anything but the window layer: the view
// goes in at once and paints there, and the window no longer waits.
void on_window_show(GtkWidget*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  adopt_view(host);
  if (host->layer != nullptr) (void)host->layer->first_frame_arrived();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  reveal(static_cast<HostWindow*>(data));
  return FALSE;
}

}  // namespace

// Mapped once the first frame is there, or at once.
void place_view(HostWindow* host, const package::WindowConfig& config, bool map_with_first_frame) {
  host->focus_when_shown = config.focus;
  GtkWidget* view = GTK_WIDGET(host->view);
  g_signal_connect(view, "load-failed", G_CALLBACK(guarded<&on_load_failed>), host);
  if (!map_with_first_frame) {
    gtk_container_add(GTK_CONTAINER(host->window), view);
    return;
  }
  // Workaround "first frame off screen". Reason: a window mapped before the
  // page's first frame shows nothing until that frame (black without a
  // compositor), and WebKit paints only a view that is mapped: the view
  // paints its first frame in an offscreen window of the same size, and the
  // window is mapped with it once the page says that frame is there (or
  // when anything shows the window sooner). WebKit's GPU path does not
  // survive that move (it goes on drawing for the offscreen window, and the
  // window stays empty): there the window is mapped at once and shows the
  // colour under the page until the first frame. Remove when: WebKit paints
  // the first frame of a view whose window is not yet mapped, so that the
  // window can be mapped when that frame is there without the move.
  host->holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(host->holder), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.transparent) gtk_widget_set_visual(host->holder, gtk_widget_get_visual(host->window));
  gtk_container_add(GTK_CONTAINER(host->holder), view);
  g_signal_connect(host->window, "show", G_CALLBACK(guarded<&on_window_show>), host);
  host->reveal_fallback =
      g_timeout_add_seconds(kRevealFallbackSeconds, guarded<&on_reveal_fallback>, host);
}

void start_showing(HostWindow* host, bool visible) {
  if (host->holder != nullptr) {
    gtk_widget_show(host->holder);
  } else if (visible) {
    map_window(host);
  }
}

// The first frame is there: map the window with it, if it is still to be
// shown (Ctrl+0 or show_window may have asked for it meanwhile, hide_window
// for the opposite). Only the first time; a reloaded page says so again and
// must not show a window that was hidden.
void reveal(HostWindow* host) {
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

void map_window(HostWindow* host) {
  fill_until_drawn(host);
  gtk_widget_show(host->window);
  if (host->focus_when_shown) {
    gtk_window_present_with_time(GTK_WINDOW(host->window),
                                 compat::current_server_time(host->window));
  }
  if (host->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(host->view));
}

void drop_first_frame(HostWindow* host) {
  if (host->reveal_fallback != 0) g_source_remove(std::exchange(host->reveal_fallback, 0));
  if (host->holder != nullptr) gtk_widget_destroy(std::exchange(host->holder, nullptr));
}

}  // namespace vorla::host::gtk
