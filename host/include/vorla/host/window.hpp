// The window layer: what the shell may do to one of the host's windows.
// One implementation per toolkit sits behind it (GTK on Linux, Win32 on
// Windows); the shell's tests use a fake. Every failure reads
// "runtime error: " followed by the layer's own message.
#pragma once

#include <cstdint>
#include <string_view>

#include "vorla/result.hpp"

namespace vorla::host {

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;

  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;

  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  // Queues the close; the window closes once the event loop takes it up.
  virtual Result<void> close() = 0;
  // The alpha of the whole window, frame and page alike: 0 invisible, 255 opaque.
  virtual Result<void> set_opacity(std::uint8_t alpha) = 0;
};

// Maximizes a window that is not maximized and restores one that is. A
// state that cannot be read counts as not maximized.
inline Result<void> toggle_maximized(Window& window) {
  auto maximized = window.is_maximized();
  return maximized.ok() && maximized.value() ? window.unmaximize() : window.maximize();
}

inline Error runtime_error(std::string_view message) {
  return fail("runtime error: " + std::string(message));
}

}  // namespace vorla::host
