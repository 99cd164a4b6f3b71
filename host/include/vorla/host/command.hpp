// One call of the page's command channel, as the host hands it to a service
// or to the application's own command handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "vorla/package/permission_set.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

class Window;

// The page's pending promise. Answered once; later answers are dropped, and
// a reply dropped unanswered rejects so that no promise waits for ever.
class Reply {
 public:
  using Sink = std::function<void(Result<nlohmann::json>)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (sink_) sink_(fail("the host dropped the command without an answer"));
  }

  void resolve(nlohmann::json value) { answer(std::move(value)); }
  void reject(std::string message) { answer(fail(std::move(message))); }
  bool answered() const { return !sink_; }

 private:
  void answer(Result<nlohmann::json> result) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(result));
  }
  Sink sink_;
};

struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // The window whose web view sent the call; null when the view has none.
  Window* window = nullptr;
  std::string window_label;
  std::string webview_label;
  package::ContentOrigin origin = package::ContentOrigin::remote;
  std::string url;  // the sending page's address
  std::shared_ptr<Reply> reply;

  package::CommandCaller caller() const { return {window_label, webview_label, origin, url}; }
};

// The application's own commands: true when the name is the handler's (the
// handler then answers), false to leave the call to the host.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace vorla::host
