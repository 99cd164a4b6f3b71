// The clipboard's text, on the X CLIPBOARD selection.
#include "compat.hpp"
#include "guard.hpp"
#include "vorla/host/args.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// Reads and writes the text of the CLIPBOARD selection for the command router.
class ClipboardService final : public Service {
 public:
  std::string_view name() const override { return "clipboard"; }

  // Every clipboard command is answered here, and the method always returns true. Any name other
  // than "read_text" or "write_text" is rejected as not supported, so the router never reports it
  // as not found.
  bool handle(std::string_view command, Invocation& call) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command == "read_text") {
      // The answer waits for the selection owner; the pending reply travels
      // with the request and is freed when it has been answered.
      auto* pending = new std::shared_ptr<Reply>(call.reply);
      // The heap copy of the shared reply keeps the Reply alive until GTK calls back, after this
      // method has returned.
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // Taking the copy back into a unique_ptr frees it on every path out of the callback,
            // including when the answer itself fails.
            std::unique_ptr<std::shared_ptr<Reply>> reply(
                static_cast<std::shared_ptr<Reply>*>(data));
            gtk::run_guarded("the clipboard's answer", [&] {
              // GTK hands over null when the selection holds no text or it could not be fetched.
              if (text != nullptr) {
                (*reply)->resolve(std::string(text));
              } else {
                (*reply)->reject("the clipboard holds no text");
              }
            });
          },
          pending);
      return true;
    }
    if (command == "write_text") {
      auto text = text_arg(call, "text");
      if (!text) {
        call.reply->reject(text.error());
        return true;
      }
      // The length is passed explicitly, so GTK copies exactly the argument's bytes rather than
      // reading up to a terminating NUL.
      gtk_clipboard_set_text(clipboard, text.value().data(),
                             static_cast<gint>(text.value().size()));
      // Asks a running clipboard manager to keep the text, so it outlives this process.
      gtk_clipboard_store(clipboard);
      call.reply->resolve(nullptr);
      return true;
    }
    call.reply->reject(not_supported(name(), command));
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_clipboard_service() { return std::make_unique<ClipboardService>(); }

}  // namespace vorla::host
