// The ends asked for from outside the window: Ctrl+C in a terminal (SIGINT),
// the terminal going away (SIGHUP), kill or a service manager (SIGTERM).
#pragma once

namespace vorla::host::gtk {

class GtkApp;

// From now on SIGINT, SIGTERM and SIGHUP close every window of `app` the way
// the window manager's close does, and the program ends as after that close.
// Called first at start-up, before any other thread or child process exists.
void end_on_signals(GtkApp& app);

}  // namespace vorla::host::gtk
