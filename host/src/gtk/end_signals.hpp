// The ends asked for from outside the window: Ctrl+C in a terminal (SIGINT),
// the terminal going away (SIGHUP), kill or a service manager (SIGTERM).
#pragma once

#include <csignal>

namespace vorla::host::gtk {

class GtkApp;

// From now on SIGINT, SIGTERM and SIGHUP close every window of `app` the way
// the window manager's close does, and the program ends as after that close.
// Called first at start-up, before any other thread or child process exists.
void end_on_signals(GtkApp& app);

// The programs this one starts for the user (a link's browser) get the three
// signals as any program does, while this lives.
class EndSignalsForChildren {
 public:
  EndSignalsForChildren();
  ~EndSignalsForChildren();
  EndSignalsForChildren(const EndSignalsForChildren&) = delete;
  EndSignalsForChildren& operator=(const EndSignalsForChildren&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace vorla::host::gtk
