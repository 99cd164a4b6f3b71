// What the engine asks of the host for a view, and what the host allows:
// navigation and new windows, the context menu, a close the page asks for,
// and automation sessions.
#pragma once

#include "gtk_app.hpp"

namespace vorla::host::gtk {

void connect_engine_requests(HostWindow* host);

// Lets WebDriver sessions drive the window "main" (`--automation`).
void allow_automation(WebKitWebContext* context, GtkApp& app);

}  // namespace vorla::host::gtk
