// The page's end, planned or not (see page_lifecycle.cpp).
#pragma once

#include "gtk_app.hpp"

namespace vorla::host::gtk {

// A close of the window lets its page write first; an end of its web
// process loads the page again, within limits.
void connect_page_lifecycle(HostWindow* host);
// The window closes as by the window manager's close: its page is told first.
void close_as_by_window_manager(HostWindow* host);
// A destroyed window no longer waits for its page.
void stop_close_wait(HostWindow* host);

}  // namespace vorla::host::gtk
