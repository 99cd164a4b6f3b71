// How the web view paints: on the CPU or accelerated, chosen from the
// machine, and what it paints on.
#pragma once

#include "gtk_app.hpp"

namespace vorla::host::gtk {

// True: the web view paints on the CPU (see the definition for why).
bool choose_cpu_painting();

// What the window shows under the page: the colour the page asked for, and
// until it has, the window colour of the user's GTK theme.
GdkRGBA background_of(HostWindow* host);

// The view's own background, for a window that shows the desktop through
// what the page leaves unpainted (`transparent`).
void paint_view_background(HostWindow* host, bool transparent, bool cpu_painting);

}  // namespace vorla::host::gtk
