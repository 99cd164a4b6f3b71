// The app service: the package's name, version and identifier, and the web
// engine's version.
#include <string>

#include "core_service.hpp"

namespace vorla::host::gtk {

// Each query answers from the application's configuration or the web engine, never from the call
// or the window, so none of them needs a calling window.
QueryTable app_queries() {
  QueryTable q;
  q["name"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.product_name;
  };
  q["version"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.version;
  };
  q["identifier"] = [](GtkApp& app, Invocation&, GtkWindow*) -> Answer {
    return app.context().config.identifier;
  };
  // Built from the engine's three version numbers: major 2, minor 42, micro 1 give "2.42.1".
  q["platform_version"] = [](GtkApp&, Invocation&, GtkWindow*) -> Answer {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  };
  // Always answers JSON null.
  q["bundle_type"] = [](GtkApp&, Invocation&, GtkWindow*) -> Answer { return nullptr; };
  return q;
}

}  // namespace vorla::host::gtk
