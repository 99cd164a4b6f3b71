// The application builder and the handle that the shell's setup step and
// shortcut handler receive. The backend (GTK on Linux) implements `build`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/host/command.hpp"
#include "vorla/host/scheme.hpp"
#include "vorla/host/service.hpp"
#include "vorla/host/window.hpp"
#include "vorla/package/app_context.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or null.
  virtual Window* get_window(std::string_view label) = 0;
  // The installed service with this name, or null.
  virtual Service* find_service(std::string_view name) = 0;
  // Ends the event loop; `run` then returns this code.
  virtual void exit(int code) = 0;
  virtual const package::AppContext& context() const = 0;
  // The displayed name of the web view's data folder while it cannot keep
  // the page's storage: for the whole run when start-up found it unwritable
  // or without room (the run then works on a copy of the stored data), and
  // for as long as its file system has no room otherwise (checked at each
  // call) for the page's next document, `document_bytes` as the web view
  // stores it (the stored one when not given).
  virtual std::optional<std::string> unwritable_data_folder(
      std::optional<std::uintmax_t> document_bytes) const = 0;
  // Why the data folder's stored data is not shown in this run (the folder
  // could not be written and the copy of the stored data could not be
  // made), or empty.
  virtual std::string stored_data_unavailable() const = 0;

  template <class T>
  T* state() {
    return dynamic_cast<T*>(find_service(T::service_name));
  }
};

using SetupStep = std::function<Result<void>(AppHandle&)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop until the last window has closed (0) or a service
  // ended it with a code. An error is fatal for the process: creating the
  // configured windows or the setup step failed, with the report ready to print.
  virtual Result<int> run() = 0;
};

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service) {
    services_.push_back(std::move(service));
    return *this;
  }
  Builder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Answers requests for exactly this path of the page's scheme.
  Builder& serve_path(std::string path, PathHandler handler) {
    scheme_.add(std::move(path), std::move(handler));
    return *this;
  }

  // Creates the window layer, the event loop and the web-view runtime and
  // initialises each service. The error reads as the report of a failed run.
  Result<std::unique_ptr<App>> build(package::AppContext context) &&;

 private:
  std::vector<std::unique_ptr<Service>> services_;
  SetupStep setup_;
  CommandHandler handler_;
  SchemeTable scheme_;
};

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path user_config_dir();

}  // namespace vorla::host
