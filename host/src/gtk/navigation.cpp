#include "navigation.hpp"

#include <cstdio>
#include <vector>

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

// A new window is the user's browser, never a second view of this program.
void open_in_browser(HostWindow* host, const char* uri) {
  if (uri == nullptr || host->closed) return;
  if (auto opened = host->app->open_external(uri); !opened)
    std::fprintf(stderr, "%s\n", opened.error().c_str());
}

// The view stays on the packaged page: navigation elsewhere is refused, and
// a new window goes to the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  open_in_browser(host, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// The page (or an automation session) asked to close its view: close the
// window the way the system would.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (!host->closed && host->window != nullptr) gtk_widget_destroy(host->window);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer app) {
  return static_cast<GtkApp*>(app)->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vorla");
  const auto& version = app->context().package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                      static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(guarded<&on_automation_create_web_view>),
                   app);
}

}  // namespace

void connect_engine_requests(HostWindow* host) {
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(guarded<&on_decide_policy>), host);
  g_signal_connect(host->view, "create", G_CALLBACK(guarded<&on_create>), host);
  g_signal_connect(host->view, "close", G_CALLBACK(guarded<&on_view_close>), host);
  g_signal_connect(host->view, "context-menu", G_CALLBACK(guarded<&on_context_menu>), nullptr);
}

void allow_automation(WebKitWebContext* context, GtkApp& app) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(guarded<&on_automation_started>),
                   &app);
}

}  // namespace vorla::host::gtk
