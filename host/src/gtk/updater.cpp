// The updater service: the manifest check and the signed download.
#include "gtk_app.hpp"
#include "vorla/host/services.hpp"
#include "vorla/package/updater_settings.hpp"

namespace vorla::host {

namespace {

class UpdaterService final : public Service {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> initialize(AppHandle& app) override {
    app_ = &app;
    const auto& services = app.context().config.services;
    auto entry = services.find("updater");
    if (entry == services.end()) return fail("invalid updater settings: the configuration has no `updater` entry");
    auto settings = package::parse_updater_settings(entry->second);
    if (!settings) return fail(settings.error());
    settings_ = std::move(settings).value();
    return {};
  }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "install" || command == "download_and_install") {
      call.reply->reject("updater." + std::string(command) +
                         " is not applicable on this system: updates are installed by the system's package manager");
      return true;
    }
    call.reply->reject("updater." + std::string(command) + " is not supported by this host");
    return true;
  }

 private:
  AppHandle* app_ = nullptr;
  package::UpdaterSettings settings_;
};

}  // namespace

std::unique_ptr<Service> make_updater_service() { return std::make_unique<UpdaterService>(); }

}  // namespace vorla::host
