// The page's channels on WebKit: script message handlers whose messages go
// to the command router (toolkit-neutral, vorla/host/channel.hpp) or, for the
// host's own page scripts, to the window itself.
#pragma once

namespace vorla::host::gtk {

struct HostWindow;

// Registers both handlers on the window's content manager: "vorla", the
// command channel, and "vorlaHost", the host's private channel.
void connect_command_channels(HostWindow* window);

}  // namespace vorla::host::gtk
