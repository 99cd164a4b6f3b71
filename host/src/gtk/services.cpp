// The URL opener, file-system, clipboard and process-control services.
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "environment.hpp"
#include "gtk_app.hpp"
#include "guard.hpp"
#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// Implements four services: opener, fs, clipboard and process. The factories at the end create
// them. Each handle answers every command it is given and returns true. Any unknown command is
// rejected with the text from not_supported. answer turns a Result<void> into either a null
// resolve or a reject with its error. The clipboard read is the only reply given after handle
// returns. The process service keeps the application handle from initialize so that it can end the
// event loop.
std::string not_supported(std::string_view service, std::string_view command) {
  // For example, service "opener" with command "foo" gives "opener.foo is not supported by this
  // host".
  return std::string(service) + "." + std::string(command) + " is not supported by this host";
}

void answer(Invocation& call, const Result<void>& done) {
  if (done) {
    call.reply->resolve(nullptr);
  } else {
    call.reply->reject(done.error());
  }
}

class OpenerService final : public Service {
 public:
  explicit OpenerService(OpenerOptions options) : options_(options) {}
  std::string_view name() const override { return "opener"; }

  Result<void> initialize(AppHandle& app) override {
    app_ = dynamic_cast<gtk::GtkApp*>(&app);
    return {};
  }

  std::vector<std::string> page_scripts() const override {
    if (!options_.link_handling) return {};
    return {gtk::kLinkClickScript};
  }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "open_url") {
      auto url = text_arg(call, "url");
      if (!url) {
        call.reply->reject(url.error());
      } else {
        answer(call, app_->open_external(url.value()));
      }
      return true;
    }
    if (command == "reveal_item_in_dir") {
      answer(call, reveal(call));
      return true;
    }
    call.reply->reject(not_supported(name(), command));
    return true;
  }

 private:
  // Opens the folder that holds the item in the file manager.
  static Result<void> reveal(const Invocation& call) {
    auto path = text_arg(call, "path");
    if (!path) return fail(path.error());
    std::filesystem::path item(path.value());
    std::error_code error;
    if (!item.is_absolute() || !std::filesystem::exists(item, error)) {
      return fail("cannot reveal " + path.value() + ": not an existing absolute path");
    }
    gchar* folder_uri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
    if (folder_uri == nullptr) return fail("cannot reveal " + path.value());
    GError* launch_error = nullptr;
    // The launch context is made by gtk::new_launch_context and released right after the launch,
    // whether the launch succeeded or not.
    GAppLaunchContext* launch = gtk::new_launch_context();
    gboolean opened = g_app_info_launch_default_for_uri(folder_uri, launch, &launch_error);
    g_object_unref(launch);
    g_free(folder_uri);
    if (!opened) {
      // Without a GError, the failure is reported as "no file manager".
      std::string message = launch_error != nullptr ? launch_error->message : "no file manager";
      g_clear_error(&launch_error);
      return fail("cannot reveal " + path.value() + ": " + message);
    }
    return {};
  }

  OpenerOptions options_;
  gtk::GtkApp* app_ = nullptr;
};

// Installed so the permission set has a service to refuse: nothing is granted
// and this host implements no file-system command.
class FsService final : public Service {
 public:
  // handle rejects every command, including ones that other hosts implement, so a page always gets
  // an answer rather than silence.
  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view command, Invocation& call) override {
    call.reply->reject(not_supported(name(), command));
    return true;
  }
};

class ClipboardService final : public Service {
 public:
  std::string_view name() const override { return "clipboard"; }

  bool handle(std::string_view command, Invocation& call) override {
    // This is the CLIPBOARD selection (copy and paste), not PRIMARY (selected text).
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command == "read_text") {
      // The answer waits for the selection owner; the pending reply travels
      // with the request and is freed when it has been answered.
      auto* pending = new std::shared_ptr<Reply>(call.reply);
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // Taking the heap copy back into a unique_ptr frees it when the callback returns, on
            // both the text and the no-text path.
            std::unique_ptr<std::shared_ptr<Reply>> reply(static_cast<std::shared_ptr<Reply>*>(data));
            gtk::run_guarded("the clipboard's answer", [&] {
              if (text != nullptr) {
                (*reply)->resolve(std::string(text));
              } else {
                (*reply)->reject("the clipboard holds no text");
              }
            });
          },
          pending);
      return true;
    }
    if (command == "write_text") {
      auto text = text_arg(call, "text");
      if (!text) {
        call.reply->reject(text.error());
        return true;
      }
      // The length is passed explicitly, so exactly the argument's bytes are copied.
      gtk_clipboard_set_text(clipboard, text.value().data(), static_cast<gint>(text.value().size()));
      // gtk_clipboard_store offers the text to a clipboard manager, so it can outlast this
      // process.
      gtk_clipboard_store(clipboard);
      call.reply->resolve(nullptr);
      return true;
    }
    call.reply->reject(not_supported(name(), command));
    return true;
  }
};

class ProcessService final : public Service {
 public:
  std::string_view name() const override { return "process"; }

  Result<void> initialize(AppHandle& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "exit") {
      auto code = optional_integer_arg(call, "code", INT32_MIN, INT32_MAX);
      if (!code) {
        call.reply->reject(code.error());
        return true;
      }
      // The reply is resolved before exit is called, so the page's call is answered before the
      // event loop ends. A missing code exits with 0.
      call.reply->resolve(nullptr);
      app_->exit(static_cast<int>(code.value().value_or(0)));
      return true;
    }
    if (command == "restart") {
      // restart returns only when it fails, because a successful execv never comes back. Its text
      // is therefore always the reason for a rejection.
      call.reply->reject(restart());
      return true;
    }
    call.reply->reject(not_supported(name(), command));
    return true;
  }

 private:
  // Replaces the process with a fresh start of the same program. Descriptors
  // are closed on the way, so the display connection (and with it every
  // global shortcut) is released before the new process claims them again.
  static std::string restart() {
    auto arguments = gtk::process_arguments();
    if (arguments.empty()) return "cannot restart: the command line is unknown";
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Stdio buffers are flushed because execv replaces the process image, and anything still
    // buffered would be lost.
    std::fflush(nullptr);
    // CLOSE_RANGE_CLOEXEC marks descriptor 3 and above as close-on-exec rather than closing them
    // now. They close only if execv succeeds, and stdin, stdout and stderr are kept.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // /proc/self/exe names the running binary, so the same program restarts whatever argv[0] says.
    execv("/proc/self/exe", argv.data());
    return std::string("cannot restart: ") + g_strerror(errno);
  }

  AppHandle* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_opener_service(OpenerOptions options) { return std::make_unique<OpenerService>(options); }
std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }
std::unique_ptr<Service> make_clipboard_service() { return std::make_unique<ClipboardService>(); }
std::unique_ptr<Service> make_process_service() { return std::make_unique<ProcessService>(); }

}  // namespace vorla::host
