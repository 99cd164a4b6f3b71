// What the host learns from, and sets in, the process's surroundings before
// and while the toolkit starts: the session bus, the programs it opens, the
// command line and the folders of the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compat.hpp"
#include "vorla/result.hpp"

namespace vorla::host::gtk {

void avoid_session_bus_autolaunch();

// Opens `uri` with the user's default program for it. The error is the
// system's reason, or `otherwise` when it gives none.
Result<void> open_with_default_program(const char* uri, std::string_view otherwise);

// The program's own command line, read from the system.
std::vector<std::string> process_arguments();

}  // namespace vorla::host::gtk
