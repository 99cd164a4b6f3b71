// System-wide key combinations: the service the shell claims Ctrl+0 through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/host/service.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

class AppHandle;

enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

// A key by its position name as the web's KeyboardEvent.code writes it:
// "Digit0" is the 0 of the main row, "Numpad0" the keypad's.
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string code;

  // "Control+Digit0"; modifiers in the order Shift, Control, Alt, Super.
  std::string to_string() const;
  // Stable per combination; events carry it.
  std::uint32_t id() const;
  // Parses "Control+Digit0", "ctrl+0", "CommandOrControl+Shift+KeyA".
  static Result<Shortcut> parse(std::string_view text);

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::pressed;
};

using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, const ShortcutEvent&)>;

class GlobalShortcut : public Service {
 public:
  static constexpr std::string_view service_name = "global_shortcut";
  std::string_view name() const override { return service_name; }

  // Claims the combination system-wide until the process ends or it is
  // unregistered. A combination held by another program fails with
  // "HotKey already registered: " + the combination.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace vorla::host
