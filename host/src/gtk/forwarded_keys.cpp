// Key presses that the page leaves unhandled, on their way back to GTK.

#include "gtk_app.hpp"
#include "guard.hpp"

namespace vorla::host::gtk {

namespace {

// Workaround "forwarded key press dropped". Reason: WebKitGTK (2.50) hands a
// key press that the page did not handle back to GTK (gtk_main_do_event) and
// marks its view to pass the next press it is given on to GTK instead of the
// page, expecting that press to be the one it handed back. GTK drops a key
// press for a window that is no longer viewable before any widget sees it,
// so a press whose handling hid the window (Escape) leaves the mark set, and
// the first key after the window is shown again (by Ctrl+0 or show_window)
// goes to GTK instead of the page: a lost letter, an Escape that hides
// nothing. A dropped press that the view has already had is handed to the
// view here, which takes it as the one it waits for and clears its mark.
// Remove when: WebKitGTK clears the mark itself when the press it handed
// back is not delivered.
struct LastPress {
  guint32 time = 0;
  guint16 keycode = 0;
  bool seen = false;

  bool is(const GdkEventKey* event) const {
    return seen && event->time == time && event->hardware_keycode == keycode;
  }
};

GQuark last_press_quark() {
  static const GQuark quark = g_quark_from_static_string("vorla-last-key-press");
  return quark;
}

// Connected before the view's own handler: it sees every press the view is given.
gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* last = static_cast<LastPress*>(data);
  *last = {event->time, event->hardware_keycode, true};
  return FALSE;
}

// Key snoopers run for every key event GTK dispatches, before GTK checks
// whether its window can still take it.
gint on_key_dispatched(GtkWidget* grab_widget, GdkEventKey* event, gpointer) {
  if (event->type != GDK_KEY_PRESS || event->window == nullptr) return FALSE;
  if (gdk_window_is_viewable(event->window)) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(grab_widget);
  if (!GTK_IS_WINDOW(toplevel)) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
  if (focus == nullptr || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
  auto* last = static_cast<LastPress*>(g_object_get_qdata(G_OBJECT(focus), last_press_quark()));
  if (last == nullptr || !last->is(event)) return FALSE;
  last->seen = false;
  GTK_WIDGET_GET_CLASS(focus)->key_press_event(focus, event);
  return TRUE;
}

}  // namespace

void hand_back_dropped_key_presses(WebKitWebView* view) {
  static const bool snooping = [] {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_key_snooper_install(guarded<&on_key_dispatched>, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return true;
  }();
  (void)snooping;
  auto* last = new LastPress;
  g_object_set_qdata_full(G_OBJECT(view), last_press_quark(), last,
                          [](gpointer data) { delete static_cast<LastPress*>(data); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(guarded<&on_view_key_press>), last);
}

}  // namespace vorla::host::gtk
