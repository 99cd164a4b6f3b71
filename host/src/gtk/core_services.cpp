/*
 * Services that answer from query tables. Each CoreService looks up the command in its table and
 * finds the calling toolkit window through the invocation's window layer. It then runs the query
 * and turns the Answer into a resolve or a reject. make_core_services builds "window", "webview",
 * "app" and "path" with their tables, and five more with empty tables that reject every command as
 * not supported.
 */
#include <memory>

#include "core_service.hpp"
#include "vorla/host/args.hpp"

namespace vorla::host::gtk {

namespace {

// Null when the call has no window or its layer is not a GtkWindowLayer; queries that need a
// window then fail through need_window.
GtkWindow* gtk_window_of(const Invocation& call) {
  auto* layer = dynamic_cast<GtkWindowLayer*>(call.window);
  return layer != nullptr ? layer->gtk_window() : nullptr;
}

class CoreService final : public Service {
 public:
  CoreService(GtkApp& app, std::string name, QueryTable queries)
      : app_(app), name_(std::move(name)), queries_(std::move(queries)) {}

  std::string_view name() const override { return name_; }

  // Always returns true: a name missing from the table is rejected here rather than left to the
  // router.
  bool handle(std::string_view command, Invocation& call) override {
    auto query = queries_.find(command);
    if (query == queries_.end()) {
      call.reply->reject(not_supported(name_, command));
      return true;
    }
    GtkWindow* window = gtk_window_of(call);
    auto answer = query->second(app_, call, window);
    if (answer) {
      call.reply->resolve(std::move(answer).value());
    } else {
      call.reply->reject(answer.error());
    }
    return true;
  }

 private:
  GtkApp& app_;
  std::string name_;
  QueryTable queries_;
};

}  // namespace

Result<nlohmann::json> need_window(GtkWindow* window) {
  if (window == nullptr) return fail("runtime error: the calling web view has no window");
  // The success value is JSON null; VORLA_WINDOW_QUERY only tests whether it is ok.
  return nlohmann::json(nullptr);
}

std::vector<std::unique_ptr<Service>> make_core_services(GtkApp& app) {
  std::vector<std::unique_ptr<Service>> core;
  core.push_back(std::make_unique<CoreService>(app, "window", window_queries()));
  core.push_back(std::make_unique<CoreService>(app, "webview", webview_queries()));
  core.push_back(std::make_unique<CoreService>(app, "app", app_queries()));
  core.push_back(std::make_unique<CoreService>(app, "path", path_queries()));
  // Empty tables: every command of these services is answered as not supported.
  for (const char* name : {"event", "image", "menu", "resource", "tray"}) {
    core.push_back(std::make_unique<CoreService>(app, name, QueryTable{}));
  }
  return core;
}

}  // namespace vorla::host::gtk
