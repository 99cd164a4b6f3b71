#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// Installed so the permission set has a service to refuse: nothing is granted
// and this host implements no file-system command.
class FsService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view command, Invocation& call) override {
    call.reply->reject(not_supported(name(), command));
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace vorla::host
