#include "end_signals.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "gtk_app.hpp"
#include "guard.hpp"

namespace vorla::host::gtk {

namespace {

constexpr std::array<int, 3> kEndSignals{SIGINT, SIGTERM, SIGHUP};

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndSignals) sigaddset(&set, signal);
  return set;
}

// The one thread in which the end signals are not blocked: the kernel hands
// them to it, and GLib's handler (g_unix_signal_add's) runs there and wakes
// the main loop, which does the rest.
void* take_end_signals(void*) {
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) pause();
  return nullptr;
}

gboolean on_end_signal(gpointer app) {
  static_cast<GtkApp*>(app)->close_all_windows();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// WebKit's web and network processes are children of this one and share its
// process group, so a signal sent to the group (Ctrl+C in a terminal, `kill
// -TERM -PGID`, a service manager stopping the program) would reach them too
// and end them at once: the network process commits local storage in
// batches, about every half second, and what it has not committed yet would
// be lost with it, the last task written included. A blocked signal stays
// blocked in a child, across exec: blocked here, before any thread or child
// exists, the three signals leave every process WebKit starts alone (they end
// when this process has gone, as after a window close), and reach this
// process through one thread of its own. The programs GLib starts for the
// user (a link's browser) get them as any program does: GLib's spawn clears
// the mask in the child.
void end_on_signals(GtkApp& app) {
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int signal : kEndSignals) g_unix_signal_add(signal, guarded<&on_end_signal>, &app);
  pthread_t taker;
  if (pthread_create(&taker, nullptr, take_end_signals, nullptr) == 0) {
    pthread_detach(taker);
  } else {
    // Without the thread nobody would take them: they stay as they were.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::fprintf(stderr,
                 "vorla: no thread for the end signals; the web view's processes share them\n");
  }
}

}  // namespace vorla::host::gtk
