// Global shortcuts on X11: passive key grabs on the root window.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

#include "gtk_app.hpp"
#include "guard.hpp"
#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// Maps a key code name to an X keysym by its offset from the first keysym of its run: "Digit7"
// gives XK_0 + 7, "KeyQ" gives XK_a + 16 (the lowercase keysym), "Numpad3" gives XK_KP_0 + 3 and
// "F5" gives XK_F1 + 4. Any other name gives no keysym, and register_shortcut then reports that no
// key produces it.
std::optional<KeySym> keysym_for(std::string_view code) {
  if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
  if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
  if (code.size() == 7 && code.starts_with("Numpad")) return XK_KP_0 + (code[6] - '0');
  if (code.size() >= 2 && code[0] == 'F')
    return XK_F1 + (std::stoi(std::string(code.substr(1))) - 1);
  return std::nullopt;
}

// Translates the shortcut's modifier bits into X's: Alt is Mod1 and Super is Mod4. These are the
// four masks that on_key_press compares against.
unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned int num_lock_mask(Display* display) {
  // Walks the eight rows of the modifier map, each max_keypermod keycodes wide; the row holding
  // Num Lock's keycode gives the bit, e.g. row 4 gives 1 << 4, which is Mod2Mask. With no Num Lock
  // key (keycode 0), no match or no map, Mod2Mask is assumed.
  unsigned int mask = 0;
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return Mod2Mask;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
        mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

// Owns the root-window filter and the list of grabs. Shortcuts given at construction are grabbed
// in initialize, later ones through register_shortcut, and each entry in grabs_ stands for four
// passive grabs, one per lock state.
class X11GlobalShortcut final : public GlobalShortcut {
 public:
  X11GlobalShortcut(std::vector<Shortcut> initial, ShortcutHandler handler)
      : initial_(std::move(initial)), handler_(std::move(handler)) {}

  // Takes the filter off the root window so no X event reaches this object once it is gone; root_
  // is set only when initialize got past the X11 check.
  ~X11GlobalShortcut() override {
    if (root_ != nullptr)
      gdk_window_remove_filter(root_, gtk::guarded<&X11GlobalShortcut::on_x_event>, this);
  }

  // The filter is added before the initial shortcuts are grabbed. The first shortcut that fails
  // ends initialization with its error, and those grabbed before it stay in grabs_.
  Result<void> initialize(AppHandle& app) override {
    app_ = &app;
    display_ = gdk_display_get_default();
    if (display_ == nullptr || !GDK_IS_X11_DISPLAY(display_)) {
      return fail("global shortcuts need the X11 display backend");
    }
    xdisplay_ = gdk_x11_display_get_xdisplay(display_);
    root_ = gdk_get_default_root_window();
    num_lock_ = num_lock_mask(xdisplay_);
    gdk_window_add_filter(root_, gtk::guarded<&X11GlobalShortcut::on_x_event>, this);
    for (const auto& shortcut : initial_) {
      if (auto registered = register_shortcut(shortcut); !registered) return registered;
    }
    return {};
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (xdisplay_ == nullptr) return fail("the global-shortcut service is not running");
    if (is_registered(shortcut)) return fail("HotKey already registered: " + shortcut.to_string());
    auto keysym = keysym_for(shortcut.code);
    // Keycode 0 covers both an unknown code name and a keysym that no key of the current keymap
    // produces.
    KeyCode keycode = keysym ? XKeysymToKeycode(xdisplay_, *keysym) : 0;
    if (keycode == 0) return fail("no key on this keyboard for " + shortcut.to_string());
    Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers)};

    // Lock and Num Lock are modifier bits of their own: grab the combination
    // under each of their states, or it stops working while one is on.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int locks : lock_states()) {
      XGrabKey(xdisplay_, keycode, grab.modifiers | locks, gdk_x11_window_get_xid(root_), False,
               GrabModeAsync, GrabModeAsync);
    }
    // Popping the trap waits for the server's answer to the four grabs and returns the first error
    // code. BadAccess means another client already grabs that combination.
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      // Undoes whichever of the four grabs did succeed, so a failed shortcut leaves none behind
      // and is not added to grabs_.
      ungrab(grab);
      if (error == BadAccess) return fail("HotKey already registered: " + shortcut.to_string());
      return fail("failed to register " + shortcut.to_string() + ": X error " +
                  std::to_string(error));
    }
    grabs_.push_back(grab);
    return {};
  }

  // Only the first matching entry is removed; returning right after erase keeps the loop from
  // touching the invalidated iterator.
  Result<void> unregister_shortcut(const Shortcut& shortcut) override {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->shortcut == shortcut) {
        ungrab(*it);
        grabs_.erase(it);
        return {};
      }
    }
    return fail("HotKey not registered: " + shortcut.to_string());
  }

  bool is_registered(const Shortcut& shortcut) const override {
    return std::any_of(grabs_.begin(), grabs_.end(),
                       [&](const Grab& g) { return g.shortcut == shortcut; });
  }

  // Each command takes a `shortcut` text argument parsed by Shortcut::parse. Every command, known
  // or not, gets an answer, so this always returns true.
  bool handle(std::string_view command, Invocation& call) override {
    auto shortcut_arg = [&]() -> Result<Shortcut> {
      auto text = text_arg(call, "shortcut");
      if (!text) return fail(text.error());
      return Shortcut::parse(text.value());
    };
    if (command != "register" && command != "unregister" && command != "is_registered") {
      call.reply->reject(std::string("global_shortcut.") + std::string(command) +
                         " is not supported by this host");
      return true;
    }
    auto shortcut = shortcut_arg();
    if (!shortcut) {
      call.reply->reject(shortcut.error());
      return true;
    }
    if (command == "is_registered") {
      call.reply->resolve(is_registered(shortcut.value()));
      return true;
    }
    // Register and unregister resolve with null on success, or reject with the error text the
    // method returned.
    auto done = command == "register" ? register_shortcut(shortcut.value())
                                      : unregister_shortcut(shortcut.value());
    if (done) {
      call.reply->resolve(nullptr);
    } else {
      call.reply->reject(done.error());
    }
    return true;
  }

 private:
  // The first press sets held and the release clears it, so one press and release give exactly one
  // pressed and one released event.
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned int modifiers;
    bool held = false;
  };

  // The four lock combinations each grab is made under; with Num Lock on Mod2 these are 0,
  // LockMask, Mod2Mask and LockMask|Mod2Mask.
  std::array<unsigned int, 4> lock_states() const {
    return {0u, LockMask, num_lock_, LockMask | num_lock_};
  }

  void ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int locks : lock_states()) {
      XUngrabKey(xdisplay_, grab.keycode, grab.modifiers | locks, gdk_x11_window_get_xid(root_));
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  // GDK filter on the root window: key events that match a grab are removed so GDK goes no further
  // with them, and everything else passes on.
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* service = static_cast<X11GlobalShortcut*>(self);
    auto* event = static_cast<XEvent*>(native);
    if (event->type == KeyPress) return service->on_key_press(event->xkey);
    if (event->type == KeyRelease) return service->on_key_release(event->xkey);
    return GDK_FILTER_CONTINUE;
  }

  GdkFilterReturn on_key_press(const XKeyEvent& key) {
    // Lock and Num Lock bits are masked off so a press matches whatever lock state it arrives in:
    // Control+Q with Num Lock on has state ControlMask|Mod2Mask, which reduces to ControlMask.
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (auto& grab : grabs_) {
      if (grab.keycode != key.keycode || (key.state & relevant) != grab.modifiers) continue;
      // Auto-repeat arrives as further presses without releases in between
      // (the display connection asks for detectable repeat): one press only.
      if (!grab.held) {
        grab.held = true;
        deliver(grab.shortcut, ShortcutState::pressed);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkFilterReturn on_key_release(const XKeyEvent& key) {
    // Workaround "release without modifiers". Reason: the release often comes
    // without the Control bit (Control was let go first), so releases are
    // matched by the key alone. Remove when: never on X11; this is how key
    // releases are reported.
    for (auto& grab : grabs_) {
      if (grab.keycode != key.keycode || !grab.held) continue;
      grab.held = false;
      deliver(grab.shortcut, ShortcutState::released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Events reach the handler only once initialize has set app_, and only when a handler was given.
  void deliver(const Shortcut& shortcut, ShortcutState state) {
    if (handler_ && app_ != nullptr) handler_(*app_, shortcut, ShortcutEvent{shortcut.id(), state});
  }

  std::vector<Shortcut> initial_;
  ShortcutHandler handler_;
  AppHandle* app_ = nullptr;
  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  GdkWindow* root_ = nullptr;
  // Assumed until initialize reads the server's modifier map.
  unsigned int num_lock_ = Mod2Mask;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut_service(std::vector<Shortcut> shortcuts,
                                                             ShortcutHandler handler) {
  return std::make_unique<X11GlobalShortcut>(std::move(shortcuts), std::move(handler));
}

}  // namespace vorla::host
