// The URL opener: addresses within the opener's scope, and the folder of an
// item, go to the user's default programs.
#include <filesystem>

#include "environment.hpp"
#include "gtk_app.hpp"
#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// A service named "opener" that answers two commands and rejects every other one, always returning
// true from handle. "open_url" hands its url argument to the application's open_external.
// "reveal_item_in_dir" checks that its path is absolute and exists, turns the item's parent folder
// into a file URI and passes that to gtk::open_with_default_program. initialize has to run before
// handle, because it stores the application pointer that open_url uses. page_scripts adds the
// link-click script to the page only when link handling is switched on in the options.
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
    // Because the overload with an error_code is used, exists does not throw. A failed lookup
    // returns false, so the call is rejected with the same message as a missing file.
    if (!item.is_absolute() || !std::filesystem::exists(item, error)) {
      return fail("cannot reveal " + path.value() + ": not an existing absolute path");
    }
    gchar* folder_uri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
    if (folder_uri == nullptr) return fail("cannot reveal " + path.value());
    auto opened = gtk::open_with_default_program(folder_uri, "no file manager");
    g_free(folder_uri);
    if (!opened) return fail("cannot reveal " + path.value() + ": " + opened.error());
    return {};
  }

  OpenerOptions options_;
  gtk::GtkApp* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_opener_service(OpenerOptions options) {
  return std::make_unique<OpenerService>(options);
}

}  // namespace vorla::host
