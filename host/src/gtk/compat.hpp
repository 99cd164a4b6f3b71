// Version shims for GTK 3 and WebKitGTK 4.1, kept in one place.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the command channel needs WebKitGTK 2.40 or newer (script message replies)"
#endif

namespace vorla::host::compat {

// Workaround "focus timestamp". Reason: window managers refuse to raise a
// window for a request older than the user's last input, and requests made
// from a global shortcut or a page command carry no event time of their own,
// so they ask the X server for its current time. Remove when: focus requests
// carry the triggering event's time (or a startup-notification token).
inline guint32 current_server_time(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

// Workaround "window background before the first draw". Reason: GDK 3
// deprecates a window's own background (GTK draws every window itself), but
// between the map and GTK's first drawing the X server paints the window
// alone, from that background, which is none by default: black without a
// compositor. Remove when: the host moves to GTK 4, which draws a window
// before it is mapped.
inline void set_window_background(GtkWidget* widget, const GdkRGBA& colour) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace vorla::host::compat
