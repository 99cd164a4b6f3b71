/*
 * Wires the shell together and runs it. start_app installs the host services with the shortcut
 * handler, the setup step and the command table. It reads the settings once and serves them at
 * "/settings.json", then builds the application over the package context. It runs the event loop
 * and ends the process with the loop's code.
 */
#include <cstdio>
#include <cstdlib>

#include "vorla/host/fatal.hpp"
#include "vorla/host/services.hpp"
#include "vorla/package/app_context.hpp"
#include "vorla/runtime_settings.hpp"
#include "vorla/shell.hpp"

namespace vorla::shell {

Result<void> start_app() {
  host::Builder builder;
  builder.service(host::make_opener_service({.link_handling = true}))
      .service(host::make_fs_service())
      .service(host::make_clipboard_service())
      .service(host::make_updater_service())
      .service(host::make_process_service())
      .service(host::make_global_shortcut_service({}, on_global_shortcut));
  builder.setup(register_shortcut);
  builder.invoke_handler(dispatch_command);

  std::string warning;
  // Read once at start, so later changes to the file or environment need a restart.
  auto settings = read_runtime_settings(host::user_config_dir(), process_environment(), &warning);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  builder.serve_path("/settings.json", [settings = std::move(settings)](
                                           host::AppHandle& app, const host::PathQuery& query) {
    return settings_answer(settings, app, query);
  });

  // The context is complete before anything of the window system exists.
  auto context = package::build_app_context_on_thread();
  if (!context) return fail(context.error());

  auto app = std::move(builder).build(std::move(context).value());
  if (!app) return fail("error while running the application: " + app.error());

  auto code = app.value()->run();
  if (!code) return fail(code.error());
  std::fflush(stdout);
  // Never returns, so start_app returns only with an error.
  std::exit(code.value());
}

int process_entry(int /*argc*/, char** /*argv*/) {
  // From here on every fatal path, expected or not, reports and exits 101.
  host::install_fatal_handlers();
  // Any error start_app returns becomes a fatal report.
  if (auto started = start_app(); !started) host::fatal(started.error());
  return 0;
}

}  // namespace vorla::shell
