#include "vorla/host/app.hpp"
#include "vorla/host/fatal.hpp"
#include "vorla/shell.hpp"

namespace vorla::shell {

host::Shortcut main_shortcut() { return host::Shortcut{host::kControl, "Digit0"}; }

void on_global_shortcut(host::AppHandle& app, const host::Shortcut& /*shortcut*/,
                        const host::ShortcutEvent& event) {
  if (event.state != host::ShortcutState::pressed) return;
  host::Window* window = app.get_window("main");
  if (window == nullptr) return;
  // Every step is tried and every failure dropped: the user pressed a key,
  // and there is nobody to tell.
  auto minimized = window->is_minimized();
  if (minimized.ok() && minimized.value()) (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

Result<void> register_shortcut(host::AppHandle& app) {
  auto* shortcuts = app.state<host::GlobalShortcut>();
  if (shortcuts == nullptr) {
    // The service is installed by start_app; its absence is a programming error.
    host::fatal("Failed to setup app: the global-shortcut service is not installed");
  }
  return shortcuts->register_shortcut(main_shortcut());
}

}  // namespace vorla::shell
