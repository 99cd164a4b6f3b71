// Arbitrary bytes as a posted message, read by the host and handed to the
// shell's window commands on a fake window whose steps fail as the input's
// last byte says. A window command is answered exactly once, any other name
// not at all (the host answers it), and nothing may crash.
#include <cstdint>
#include <cstdlib>

#include "fake_window.hpp"
#include "vorla/host/channel.hpp"
#include "vorla/shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorla;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = host::parse_command_message(text);
  if (!message) return 0;

  testing::FakeWindow window;
  static const char* const steps[] = {"is_minimized", "is_maximized", "unminimize", "show",
                                      "hide",         "focus",        "minimize",   "maximize",
                                      "unmaximize",   "close",        "set_opacity"};
  const std::uint8_t last = data[size - 1];
  if (last < std::size(steps)) window.failures[steps[last]] = "the window layer failed";
  window.minimized = last & 0x10;
  window.maximized = last & 0x20;

  int answers = 0;
  host::Invocation call;
  call.name = message.value().cmd;
  call.args = message.value().args;
  call.window = (last & 0x40) ? nullptr : &window;
  call.window_label = "main";
  call.origin = package::ContentOrigin::local;
  call.reply = std::make_shared<host::Reply>([&](Result<nlohmann::json>) { ++answers; });
  const bool handled = shell::dispatch_command(call);
  if (answers != (handled ? 1 : 0)) std::abort();
  return 0;
}
