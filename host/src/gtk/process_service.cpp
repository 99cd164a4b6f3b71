// Process control: ending the event loop with a code, and restarting.
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "compat.hpp"
#include "environment.hpp"
#include "vorla/host/app.hpp"
#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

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
      call.reply->resolve(nullptr);
      app_->exit(static_cast<int>(code.value().value_or(0)));
      return true;
    }
    if (command == "restart") {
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
    std::fflush(nullptr);
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    execv("/proc/self/exe", argv.data());
    return std::string("cannot restart: ") + g_strerror(errno);
  }

  AppHandle* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_process_service() { return std::make_unique<ProcessService>(); }

}  // namespace vorla::host
