// A window's first frame on screen: the window is mapped with the page's
// first frame in it rather than empty (black without a compositor), or at
// once where the view cannot paint off screen; what shows or focuses the
// window before then only decides whether that frame maps it.
#pragma once

#include "gtk_app.hpp"

namespace vorla::host::gtk {

// Where the view of `host` paints its first frame: in its window, or, with
// `map_with_first_frame`, in an offscreen holder until the page says that
// frame is there.
void place_view(HostWindow* host, const package::WindowConfig& config, bool map_with_first_frame);
// Once the window layer exists: the holder starts painting, or a window
// that shows at once (`visible`) is mapped.
void start_showing(HostWindow* host, bool visible);
// The first frame is there (or nothing will paint): the window shows, if it
// is still to be shown.
void reveal(HostWindow* host);
// Maps the window, with the focus where asked.
void map_window(HostWindow* host);
// A destroyed window's holder and fallback go with it.
void drop_first_frame(HostWindow* host);

}  // namespace vorla::host::gtk
