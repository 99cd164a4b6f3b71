// The page's end, planned or not: a window closes only once its page has
// written what it holds, and a page whose web process ended is loaded again
// (within limits) instead of leaving a window that no longer answers.

#include <cstdio>
#include <utility>

#include "page_lifecycle.hpp"

#include "first_frame.hpp"
#include "guard.hpp"
#include "scheme.hpp"

namespace vorla::host::gtk {

namespace {

// How long a closing window waits for its page's pagehide handlers: long
// enough for a busy page on a loaded machine, short enough that a hung
// page does not keep the window.
constexpr guint kCloseWaitMilliseconds = 3000;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was terminated through the engine's API";
  }
  return "for an unknown reason";
}

// Shown instead of the page once its process has ended too often; plain, so
// that it needs nothing the page needs. Its link loads the page again.
constexpr const char* kStoppedPage = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>岚舟</title>
<style>
  html { height: 100%; background: Canvas; color: CanvasText; color-scheme: light dark; }
  body { height: 100%; margin: 0; display: flex; align-items: center; justify-content: center;
         font: 15px/1.6 system-ui, sans-serif; }
  main { max-width: 30em; padding: 24px; text-align: center; }
  a { display: inline-block; margin-top: 12px; padding: 6px 18px; border-radius: 6px;
      background: #3370ff; color: #fff; text-decoration: none; }
</style>
</head>
<body>
<main>
<p class="stopped">任务板的网页进程在一分钟内三次意外退出，因此不再自动重新加载。</p>
<a class="try-again" href="%PAGE%">重新加载</a>
</main>
</body>
</html>
)";

const std::string& stopped_page_address() {
  static const std::string address = page_address("web-process-stopped.html");
  return address;
}

// The engine shows alternate content as about:blank, so its link names the
// page in full.
std::string stopped_page(const std::string& page) {
  std::string html = kStoppedPage;
  html.replace(html.find("%PAGE%"), 6, page);
  return html;
}

void show_stopped_page(HostWindow* host) {
  webkit_web_view_load_alternate_html(host->view, stopped_page(host->page).c_str(),
                                      stopped_page_address().c_str(), nullptr);
}

void on_page_hidden(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  auto* host = static_cast<HostWindow*>(data);
  if (!host->closed && host->window != nullptr) gtk_widget_destroy(host->window);
}

gboolean on_close_deadline(gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  host->close_deadline = 0;
  if (!host->closed && host->window != nullptr) gtk_widget_destroy(host->window);
  return G_SOURCE_REMOVE;
}

// Every road of a close (the window manager's, close_window, which asks the
// window the same way, and the end signals, end_signals.cpp) comes here;
// the window closes once the page has run its pagehide handlers, or at the
// wait's end.
//
// Workaround "pagehide at close". Reason: the engine's own close request
// (webkit_web_view_try_close: beforeunload, then unload) gives a busy page
// only 50 ms before the view goes, and a window destroyed without it never
// tells its page that it goes, so what the page still holds (the autosave
// during a drag) is lost. The page is told the way a browser tells a
// closing tab (pagehide), where it writes what it holds (an open card
// editor saves as on a loss of focus), and the window waits for that to
// have run. Remove when: the engine's close waits for the page's pagehide
// handlers to end, however busy the page.
void close_after_page(HostWindow* host) {
  if (host->close_deadline != 0) return;
  host->close_deadline = g_timeout_add(kCloseWaitMilliseconds, guarded<&on_close_deadline>, host);
  webkit_web_view_evaluate_javascript(
      host->view, "dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))", -1,
      nullptr, nullptr, nullptr, guarded<&on_page_hidden>, host);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  if (host->closed || host->view == nullptr) return FALSE;
  close_after_page(host);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Nothing more will paint there: show what there is rather than nothing.
  reveal(host);
  if (host->closed) return;
  // A closing window has nothing left to wait for.
  if (host->close_deadline != 0) {
    gtk_widget_destroy(host->window);
    return;
  }
  const char* why = reason_text(reason);
  const char* label = host->label.c_str();
  if (stopped_page_address() == (webkit_web_view_get_uri(view) ?: "")) {
    // Its link needs a web process to follow it: without one the window
    // keeps the last picture and a click does nothing. The plain page is
    // shown again (it is small and needs nothing of the board's), within a
    // limit of its own.
    if (host->stopped_page_reloads.reload_after_end(ReloadLimit::Clock::now())) {
      std::fprintf(
          stderr,
          "vorla: the web process of the window `%s` ended (%s): showing its plain page again\n",
          label, why);
      show_stopped_page(host);
    } else {
      std::fprintf(stderr, "vorla: the web process of the window `%s` ended (%s)\n", label, why);
    }
  } else if (host->reloads.reload_after_end(ReloadLimit::Clock::now())) {
    std::fprintf(stderr,
                 "vorla: the web process of the window `%s` ended (%s): loading its page again\n",
                 label, why);
    webkit_web_view_reload(view);
  } else {
    std::fprintf(stderr,
                 "vorla: the web process of the window `%s` ended (%s), the third time within a "
                 "minute: its page is not loaded again until the user asks\n",
                 label, why);
    show_stopped_page(host);
  }
}

}  // namespace

void connect_page_lifecycle(HostWindow* host) {
  g_signal_connect(host->window, "delete-event", G_CALLBACK(guarded<&on_delete>), host);
  g_signal_connect(host->view, "web-process-terminated",
                   G_CALLBACK(guarded<&on_web_process_terminated>), host);
}

void close_as_by_window_manager(HostWindow* host) {
  if (host->closed || host->window == nullptr) return;
  if (host->view == nullptr) {
    gtk_widget_destroy(host->window);
  } else {
    close_after_page(host);
  }
}

void stop_close_wait(HostWindow* host) {
  if (host->close_deadline != 0) g_source_remove(std::exchange(host->close_deadline, 0));
}

}  // namespace vorla::host::gtk
