// The window layer on GTK 3.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "compat.hpp"
#include "vorla/host/window.hpp"

namespace vorla::host::gtk {

class GtkWindowLayer final : public Window {
 public:
  GtkWindowLayer(std::string label, GtkWindow* window);
  ~GtkWindowLayer() override;

  std::string_view label() const override { return label_; }
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> minimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> close() override;
  Result<void> set_opacity(std::uint8_t alpha) override;

  // Null once the window has been destroyed.
  GtkWindow* gtk_window() const { return window_; }

  // A window mapped before the page's first frame shows black until that
  // frame: until the app says the frame is there, showing, hiding and
  // focusing the window only decide what happens then.
  struct FirstShow {
    bool shown = false;
    bool focus = false;
  };
  void await_first_frame(FirstShow initially) { awaiting_first_frame_ = initially; }
  // The first frame is there: what the window is to do now, once.
  std::optional<FirstShow> first_frame_arrived() {
    return std::exchange(awaiting_first_frame_, {});
  }

 private:
  static gboolean on_window_state_event(GtkWidget* widget, GdkEventWindowState* event,
                                        gpointer self);
  Result<GtkWindow*> alive() const;
  void reset_opacity();
  // Where the window is, for showing it there again after it was hidden.
  void remember_place();
  // Runs a change of the window's state on a live window; the alpha ends with it.
  template <class Step>
  Result<void> change_state(Step step);

  std::string label_;
  GtkWindow* window_;  // weak pointer, cleared by GObject when destroyed
  gulong state_handler_ = 0;
  // Workaround "pending maximize". Reason: the window manager reports the new
  // state some time after gtk_window_maximize returns, so a second toggle
  // right after the first would read the old state and maximize again.
  // Remove when: the toolkit answers is_maximized with the requested state.
  std::optional<bool> pending_maximized_;
  // A hidden window reports no state; remember that it was minimized.
  bool hidden_while_minimized_ = false;
  // The window's place (gtk_window_get_position) when it was last hidden.
  std::optional<std::pair<int, int>> hidden_at_;
  std::optional<FirstShow> awaiting_first_frame_;
  std::uint8_t alpha_ = 255;  // what set_opacity last gave the toplevel
};

}  // namespace vorla::host::gtk
