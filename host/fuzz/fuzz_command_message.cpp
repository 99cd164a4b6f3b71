// Arbitrary bytes as a posted message: read and routed to a permission check,
// a service, an argument reader and an application command table of
// stand-ins. Every call must be answered exactly once, and nothing may crash.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "vorla/host/args.hpp"
#include "vorla/host/channel.hpp"
#include "vorla/host/global_shortcut.hpp"

namespace {

using namespace vorla;

class Authority final : public host::CommandAuthority {
 public:
  bool is_service_command(std::string_view name) const override {
    return name.find('.') != std::string_view::npos;
  }
  Result<void> check(std::string_view name, const package::CommandCaller&) const override {
    if (name == "clipboard.read_text" || name.starts_with("args.")) return {};
    return fail("Command " + std::string(name) + " not allowed by ACL");
  }
};

class Clipboard final : public host::Service {
 public:
  std::string_view name() const override { return "clipboard"; }
  bool handle(std::string_view, host::Invocation& call) override {
    call.reply->resolve("text");
    return true;
  }
};

// The application's table: it takes the names of window commands and leaves
// every other one to the router's not-found answer.
bool app_commands(host::Invocation& call) {
  if (!call.name.ends_with("_window")) return false;
  call.reply->resolve(nullptr);
  return true;
}

// Reads its arguments the way the host's commands do, whatever they hold.
class ArgsReader final : public host::Service {
 public:
  std::string_view name() const override { return "args"; }
  bool handle(std::string_view, host::Invocation& call) override {
    auto x = host::number_arg(call, "x");
    auto path = host::optional_text_arg(call, "path");
    auto code = host::optional_integer_arg(call, "code", INT32_MIN, INT32_MAX);
    auto paths = host::text_list_arg(call, "paths");
    if (!x) return call.reply->reject(x.error()), true;
    if (!path) return call.reply->reject(path.error()), true;
    if (!code) return call.reply->reject(code.error()), true;
    if (!paths) return call.reply->reject(paths.error()), true;
    call.reply->resolve(nullptr);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = host::parse_command_message(text);
  if (!message) return 0;
  (void)host::Shortcut::parse(message.value().cmd);

  int answers = 0;
  host::Invocation call;
  call.name = message.value().cmd;
  call.args = message.value().args;
  call.window_label = "main";
  call.origin = package::ContentOrigin::local;
  call.reply = std::make_shared<host::Reply>([&](Result<nlohmann::json> answer) {
    ++answers;
    // The page receives an error as a C string: it must hold no NUL.
    if (!answer && answer.error().find('\0') != std::string::npos) std::abort();
  });
  static Authority authority;
  static Clipboard clipboard;
  static ArgsReader args;
  host::Service* services[] = {&clipboard, &args};
  host::route_command(call, authority, services, app_commands);
  if (answers != 1) std::abort();
  return 0;
}
