// The application on GTK 3 + WebKitGTK: its life (start, event loop, end)
// and its windows with their web views. Each seam of a window has its file
// and reaches the app through the few members it needs: the first frame
// (first_frame.cpp), how the view paints (paint_path.cpp), the page's end
// (page_lifecycle.cpp), the engine's requests (navigation.cpp), the data
// folder (data_folder.cpp), the scheme (scheme.cpp) and the command
// channels (command_channel.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat.hpp"
#include "data_folder.hpp"
#include "gtk_window.hpp"
#include "vorla/host/app.hpp"
#include "vorla/host/channel.hpp"
#include "vorla/host/reload_limit.hpp"
#include "vorla/host/scheme.hpp"
#include "vorla/package/permission_set.hpp"

namespace vorla::host::gtk {

class GtkApp;

// A window of the application with its one web view. Owned by the app for
// the whole run, so signal handlers may hold a plain pointer to it; after the
// toolkit window is destroyed it stays behind, marked closed.
struct HostWindow {
  GtkApp* app = nullptr;
  std::string label;
  std::string page;  // the address of the packaged page it shows
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<GtkWindowLayer> layer;
  bool closed = false;
  // The colour the page asked to have under it (webview.set_background_color);
  // empty until it has.
  std::optional<GdkRGBA> background;
  // The offscreen window the view paints its first frame in, before the
  // window is mapped; null once the view is in its window.
  GtkWidget* holder = nullptr;
  guint reveal_fallback = 0;
  bool focus_when_shown = false;
  // How often the page is loaded again after its web process ended, and
  // how often the plain page shown instead is.
  ReloadLimit reloads;
  ReloadLimit stopped_page_reloads;
  // Set while a close waits for the page's pagehide handlers to have run.
  guint close_deadline = 0;

  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
};

class GtkApp final : public App, public AppHandle {
 public:
  GtkApp(package::AppContext context, std::vector<std::unique_ptr<Service>> services,
         SetupStep setup, CommandHandler handler, SchemeTable scheme);
  ~GtkApp() override;

  Result<void> init();
  Result<int> run() override;

  Window* get_window(std::string_view label) override;
  Service* find_service(std::string_view name) override;
  void exit(int code) override;
  const package::AppContext& context() const override { return context_; }
  std::optional<std::string> unwritable_data_folder(
      std::optional<std::uintmax_t> document_bytes) const override {
    return data_folder_.unwritable(document_bytes);
  }
  std::string stored_data_unavailable() const override {
    return data_folder_.stored_data_unavailable();
  }

  HostWindow* window_of_view(WebKitWebView* view);
  WebKitWebView* main_view();
  // Sets the background of the view of the window `label`: what shows where
  // the page paints nothing.
  Result<void> set_background_colour(std::string_view label, const GdkRGBA& colour);
  // Opens an address with the user's default program, within the opener's scope.
  Result<void> open_external(std::string_view url);
  // The command channel's call, from a known sender, to the router.
  void route(Invocation& call) { route_command(call, authority_, service_list_, handler_); }
  // The scheme's answer for a decoded request path.
  PathAnswer answer_path(std::string_view path, const PathQuery& query) {
    return scheme_.answer(*this, path, query, context_.assets.get());
  }
  // Every window closes as by the window manager's close, its page told first.
  void close_all_windows();

 private:
  Result<HostWindow*> create_window(const package::WindowConfig& config);
  Result<void> add_view(HostWindow* host, const package::WindowConfig& config);
  std::vector<std::string> page_scripts_for(bool map_with_first_frame) const;
  bool maps_with_first_frame(const package::WindowConfig& config) const {
    return config.visible && cpu_painting_;
  }
  void finish(Result<int> outcome);
  void on_window_destroyed(HostWindow* window);

  static gboolean on_ready(gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);

  package::AppContext context_;
  std::vector<std::unique_ptr<Service>> owned_services_;
  std::vector<Service*> service_list_;
  SetupStep setup_;
  CommandHandler handler_;
  SchemeTable scheme_;
  PermissionSetAuthority authority_;
  DataFolder data_folder_;
  bool automation_ = false;
  bool cpu_painting_ = false;

  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<HostWindow>> windows_;
  std::optional<Result<int>> outcome_;
};

// The page scripts the host itself adds to every page (generated from host/scripts).
extern const char* const kDragRegionScript;
extern const char* const kLinkClickScript;
extern const char* const kFirstFrameScript;

// Key presses the page left unhandled reach GTK even when their window was
// hidden meanwhile, so that the view's next key goes to the page (forwarded_keys.cpp).
void hand_back_dropped_key_presses(WebKitWebView* view);

// The core services (window, webview, app, path, …): the queries this host answers.
std::vector<std::unique_ptr<Service>> make_core_services(GtkApp& app);

}  // namespace vorla::host::gtk
