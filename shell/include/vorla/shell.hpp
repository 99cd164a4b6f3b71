// The desktop shell: start-up, the application's window commands and the
// Ctrl+0 handler, over the host layer.
#pragma once

#include <cstdint>

#include "vorla/host/app.hpp"
#include "vorla/host/command.hpp"
#include "vorla/host/global_shortcut.hpp"
#include "vorla/result.hpp"

namespace vorla::shell {

// The process's main function; the arguments are not used.
int process_entry(int argc, char** argv);

// Builds and runs the application. Returns only with a fatal error (the
// report for the standard error stream); otherwise the end of the event
// loop ends the process.
Result<void> start_app();

// The setup step: claims Ctrl+0 through the global-shortcut service.
Result<void> register_shortcut(host::AppHandle& app);

// The combination the shell claims: Control and the 0 of the main key row.
host::Shortcut main_shortcut();

// The application's command table: true when the name is one of the six
// window commands (the call is then answered), false otherwise.
bool dispatch_command(host::Invocation& call);

// Ctrl+0: on a press, brings the window "main" back; every error is dropped.
void on_global_shortcut(host::AppHandle& app, const host::Shortcut& shortcut,
                        const host::ShortcutEvent& event);

// The window alpha for an opacity: ×255, clamped to 0..255, truncated; NaN gives 0.
std::uint8_t opacity_to_alpha(double opacity);

}  // namespace vorla::shell
