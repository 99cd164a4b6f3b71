/*
 * Carries out the page's six window commands on the window that sent each one. dispatch_command
 * finds the handler by exact name in a fixed table. Every handler first fetches the calling
 * window, which rejects the call when there is none, and then answers with the result of its
 * window step.
 */
#include <array>
#include <cmath>
#include <string_view>

#include "vorla/host/args.hpp"
#include "vorla/host/window.hpp"
#include "vorla/shell.hpp"

namespace vorla::shell {

// 0.5 gives 127.5, truncated to 127; 1.7 and infinity clamp to 255, and negative values clamp to
// 0.
std::uint8_t opacity_to_alpha(double opacity) {
  // NaN fails both comparisons below, so without this check it would reach the cast unclamped.
  if (std::isnan(opacity)) return 0;
  double product = opacity * 255.0;
  if (product < 0.0) product = 0.0;
  if (product > 255.0) product = 255.0;
  return static_cast<std::uint8_t>(product);  // truncates toward zero
}

namespace {

using host::answer;
using host::Invocation;
using host::Window;

// Every command acts on the window of the web view that sent it.
Window* calling_window(Invocation& call) {
  // The rejection is the call's answer, so callers must return at once on null rather than answer
  // again.
  if (call.window == nullptr) {
    call.reply->reject("the web view `" + call.webview_label + "` that sent `" + call.name +
                       "` has no window of its own");
  }
  return call.window;
}

void set_window_opacity(Invocation& call) {
  Window* window = calling_window(call);
  if (window == nullptr) return;
  auto opacity = host::number_arg(call, "opacity");
  if (!opacity) {
    call.reply->reject(opacity.error());
    return;
  }
  answer(call, window->set_opacity(opacity_to_alpha(opacity.value())));
}

void hide_window(Invocation& call) {
  if (Window* window = calling_window(call)) answer(call, window->hide());
}

void show_window(Invocation& call) {
  Window* window = calling_window(call);
  if (window == nullptr) return;
  auto minimized = window->is_minimized();
  // A failed minimized query counts as not minimized; any later step that fails ends the command
  // with its error.
  if (minimized.ok() && minimized.value()) {
    if (auto restored = window->unminimize(); !restored) return answer(call, restored);
  }
  if (auto shown = window->show(); !shown) return answer(call, shown);
  answer(call, window->focus());
}

void minimize_window(Invocation& call) {
  if (Window* window = calling_window(call)) answer(call, window->minimize());
}

void maximize_window(Invocation& call) {
  if (Window* window = calling_window(call)) answer(call, host::toggle_maximized(*window));
}

void close_window(Invocation& call) {
  if (Window* window = calling_window(call)) answer(call, window->close());
}

struct Command {
  std::string_view name;
  void (*run)(Invocation&);
};

// Names are compared exactly and case-sensitively; the written size must match the number of
// entries.
constexpr std::array<Command, 6> kCommands{{
    {"set_window_opacity", set_window_opacity},
    {"hide_window", hide_window},
    {"show_window", show_window},
    {"minimize_window", minimize_window},
    {"maximize_window", maximize_window},
    {"close_window", close_window},
}};

}  // namespace

bool dispatch_command(Invocation& call) {
  for (const Command& command : kCommands) {
    if (command.name == call.name) {
      command.run(call);
      return true;
    }
  }
  return false;
}

}  // namespace vorla::shell
