// Arbitrary bytes as a posted message: read and routed to a permission check,
// a service and an application command table of stand-ins. Every call must
// be answered exactly once, and nothing may crash.
#include <cstdint>
#include <cstdlib>

#include "vorla/host/channel.hpp"
#include "vorla/host/global_shortcut.hpp"

namespace {

using namespace vorla;

class Authority final : public host::CommandAuthority {
 public:
  bool is_service_command(std::string_view name) const override { return name.find('.') != std::string_view::npos; }
  Result<void> check(std::string_view name, const package::CommandCaller&) const override {
    if (name == "clipboard.read_text") return {};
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
  call.reply = std::make_shared<host::Reply>([&](Result<nlohmann::json>) { ++answers; });
  static Authority authority;
  static Clipboard clipboard;
  host::Service* services[] = {&clipboard};
  host::route_command(call, authority, services, app_commands);
  if (answers != 1) std::abort();
  return 0;
}
