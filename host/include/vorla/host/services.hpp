// The platform services this host provides, created in the order the shell
// installs them. Each is implemented by the toolkit backend.
#pragma once

#include <memory>
#include <vector>

#include "vorla/host/global_shortcut.hpp"
#include "vorla/host/service.hpp"

namespace vorla::host {

struct OpenerOptions {
  // Adds the page script that sends link clicks meant for a new window (or
  // made with Ctrl or Shift) to the default program instead of the web view.
  bool link_handling = true;
};

std::unique_ptr<Service> make_opener_service(OpenerOptions options);
std::unique_ptr<Service> make_fs_service();
std::unique_ptr<Service> make_clipboard_service();
// Reads its settings from the configuration's "updater" entry when it is
// initialised; malformed settings stop start-up.
std::unique_ptr<Service> make_updater_service();
std::unique_ptr<Service> make_process_service();
// Claims `shortcuts` when initialised; `handler` receives every press and
// release of every combination the service holds.
std::unique_ptr<GlobalShortcut> make_global_shortcut_service(std::vector<Shortcut> shortcuts,
                                                             ShortcutHandler handler);

}  // namespace vorla::host
