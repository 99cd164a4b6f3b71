#include "command_channel.hpp"

#include <memory>
#include <string>

#include "first_frame.hpp"
#include "gtk_app.hpp"
#include "guard.hpp"
#include "scheme.hpp"
#include "vorla/host/channel.hpp"

namespace vorla::host::gtk {

namespace {

constexpr const char* kCommandHandler = "vorla";
constexpr const char* kHostHandler = "vorlaHost";

// The page's promise is answered through the reply WebKit handed over; the
// JavaScript context of the message makes the answer's value.
std::shared_ptr<Reply> reply_through(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return std::make_shared<Reply>([reply, context](Result<nlohmann::json> answer) {
    if (answer) {
      std::string json =
          answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(context, json.c_str());
      if (value == nullptr) value = jsc_value_new_null(context);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Sender first: the window this content manager belongs to, and what it shows.
  if (host->closed || host->view == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the calling window has been closed");
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(host->view);
  Invocation call;
  call.window = host->layer.get();
  call.window_label = host->label;
  call.webview_label = host->label;
  call.origin =
      is_packaged_address(uri) ? package::ContentOrigin::local : package::ContentOrigin::remote;
  call.url = uri != nullptr ? uri : "";
  call.reply = reply_through(reply, jsc_value_get_context(value));

  gchar* json = jsc_value_to_json(value, 0);
  if (json == nullptr) {
    call.reply->reject("invalid command message: not representable as JSON");
    return TRUE;
  }
  auto message = parse_command_message(json);
  g_free(json);
  if (!message) {
    call.reply->reject(message.error());
    return TRUE;
  }
  call.name = std::move(message.value().cmd);
  call.args = std::move(message.value().args);
  host->app->route(call);
  return TRUE;
}

gboolean on_host_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<HostWindow*>(data);
  // Sender first: this channel moves the window, so only the packaged page may use it.
  if (host->closed || host->view == nullptr ||
      !is_packaged_address(webkit_web_view_get_uri(host->view))) {
    webkit_script_message_reply_return_error_message(reply, "not available to this page");
    return TRUE;
  }
  std::string kind;
  if (jsc_value_is_object(value)) {
    JSCValue* field = jsc_value_object_get_property(value, "kind");
    if (field != nullptr && jsc_value_is_string(field)) {
      gchar* text = jsc_value_to_string(field);
      kind = text;
      g_free(text);
    }
    if (field != nullptr) g_object_unref(field);
  }
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  if (kind == "start-drag") {
    // Move only while the button that started it is still down: a move begun
    // after the release would leave the window manager waiting for one.
    const auto& press = host->last_press;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(host->window));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkModifierType state = static_cast<GdkModifierType>(0);
    gdk_device_get_state(pointer, gtk_widget_get_window(host->window), nullptr, &state);
    if (press.button == 1 && (state & GDK_BUTTON1_MASK)) {
      gtk_window_begin_move_drag(GTK_WINDOW(host->window), static_cast<gint>(press.button),
                                 static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                                 press.time);
    }
  } else if (kind == "first-frame") {
    reveal(host);
  } else if (kind == "toggle-maximize") {
    (void)toggle_maximized(*host->layer);
  }
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

}  // namespace

/* Every handler first works out who is calling: the window whose web view's
 * content manager received the message (each window has its own), and
 * whether that view shows the packaged page (scheme "app", host "localhost":
 * local) or anything else (remote). Only then is the message read. Service
 * commands are checked against the permission set with that caller before
 * they run; the application's own commands go to its handler unchecked;
 * every other name is answered "Command <name> not found". The private host
 * channel serves only this host's own page scripts and does nothing for a
 * view that is not showing the packaged page.
 */
void connect_command_channels(HostWindow* window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content,
                                                                         kCommandHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content,
                                                                         kHostHandler, nullptr);
  g_signal_connect(window->content, "script-message-with-reply-received::vorla",
                   G_CALLBACK(guarded<&on_command_message>), window);
  g_signal_connect(window->content, "script-message-with-reply-received::vorlaHost",
                   G_CALLBACK(guarded<&on_host_message>), window);
}

}  // namespace vorla::host::gtk
