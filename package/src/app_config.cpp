/*
 * Looks up a window by label with an in-order scan, so a duplicated label yields the first window
 * that carries it.
 */
#include "vorla/package/app_config.hpp"

namespace vorla::package {

const WindowConfig* AppConfig::find_window(std::string_view label) const {
  for (const WindowConfig& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace vorla::package
