#include "environment.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorla/host/app.hpp"

namespace vorla::host::gtk {

namespace {

// Workaround "no session bus autolaunch". Reason: with no session bus
// (DBUS_SESSION_BUS_ADDRESS unset, nothing listening in the runtime folder)
// GLib starts `dbus-launch --autolaunch` and waits for it the first time
// anything asks for the bus, and GTK asks for it while the web view is made
// (its file-transfer portal), on the main thread, in this process and in
// WebKit's; where dbus-launch exists that also leaves a bus daemon behind.
// Naming the missing socket makes every such request fail at once instead.
// A user's own DBUS_SESSION_BUS_ADDRESS is left alone, and the programs this
// one opens do not inherit the stand-in (see open_with_default_program). Remove
// when: GTK no longer reaches for the session bus while a web view is made.
bool session_bus_stand_in = false;

}  // namespace

void avoid_session_bus_autolaunch() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  if (!g_file_test(socket, G_FILE_TEST_EXISTS)) {
    gchar* address = g_dbus_address_escape_value(socket);
    gchar* value = g_strconcat("unix:path=", address, nullptr);
    session_bus_stand_in = g_setenv("DBUS_SESSION_BUS_ADDRESS", value, TRUE);
    g_free(value);
    g_free(address);
  }
  g_free(socket);
}

// The programs this one opens get the user's environment, without what this
// process set for itself.
Result<void> open_with_default_program(const char* uri, std::string_view otherwise) {
  auto* launch =
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  if (session_bus_stand_in) g_app_launch_context_unsetenv(launch, "DBUS_SESSION_BUS_ADDRESS");
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri, launch, &error);
  g_object_unref(launch);
  if (opened) return {};
  std::string why = error != nullptr ? error->message : std::string(otherwise);
  g_clear_error(&error);
  return fail(std::move(why));
}

// Workaround "command line from the system". Reason: the shell's start-up
// takes no arguments, so the builder is handed no command line, while
// `--automation` must be known before the web-view runtime is made; the
// system keeps the program's own. Remove when: the shell hands its entry
// point's arguments to the builder.
std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace vorla::host::gtk

namespace vorla::host {

std::filesystem::path user_config_dir() { return g_get_user_config_dir(); }

}  // namespace vorla::host
