// GLib's fatal errors (g_error, and its report of exhausted memory, which
// names the size) end the program like every other fatal path: the report,
// then exit code 101 instead of a trap.
#include <glib.h>

#include <string>

#include "guard.hpp"
#include "vorla/host/fatal.hpp"

namespace vorla::host::gtk {

namespace {

constexpr GLogLevelFlags kFatalLevels =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL);

void on_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & kFatalLevels) == 0) return g_log_default_handler(domain, level, message, nullptr);
  std::string report = "fatal error: ";
  if (domain != nullptr) report += std::string(domain) + ": ";
  report += message != nullptr ? message : "(no message)";
  fatal(report);
}

GLogWriterOutput on_structured(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer data) {
  if ((level & kFatalLevels) == 0) return g_log_writer_default(level, fields, count, data);
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  std::string report = std::string("fatal error: ") + (text != nullptr ? text : "(no message)");
  fatal(report);
}

}  // namespace

void install_toolkit_fatal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_log_set_default_handler(on_message, nullptr);
  g_log_set_writer_func(on_structured, nullptr, nullptr);
}

}  // namespace vorla::host::gtk
