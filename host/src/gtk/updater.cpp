// The updater's transport on Linux: libsoup, on the event loop's thread.
#include "vorla/host/updater.hpp"
#include "gtk_app.hpp"
#include "guard.hpp"
#include "vorla/host/services.hpp"

namespace vorla::host {

namespace {

// One request in flight; freed by its completion callback.
struct SoupRequest {
  SoupMessage* message;
  std::size_t limit;
  std::function<void(Result<std::string>)> done;

  // Takes ownership of the request so that it is deleted on every path. It turns the transport
  // error, the HTTP status or the body size into a failure, or copies the body into a string.
  static void on_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Pairs with the `new` in the fetch function. The request dies when this callback returns,
    // after done has run.
    std::unique_ptr<SoupRequest> request(static_cast<SoupRequest*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    guint status = soup_message_get_status(request->message);
    // A placeholder only. Each branch below assigns the real outcome.
    Result<std::string> outcome = fail("");
    if (body == nullptr) {
      outcome =
          fail(std::string("request failed: ") + (error != nullptr ? error->message : "no answer"));
    } else if (status < 200 || status > 299) {
      outcome = fail("the update site answered " + std::to_string(status));
    } else if (g_bytes_get_size(body) > request->limit) {
      outcome = fail("the update site's answer is too large");
    } else {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
      outcome = std::string(bytes != nullptr ? bytes : "", size);
    }
    g_clear_error(&error);
    if (body != nullptr) g_bytes_unref(body);
    g_object_unref(request->message);
    // done runs last, after the body and message are released, so it must not use the message.
    request->done(std::move(outcome));
  }
};

}  // namespace

std::unique_ptr<Service> make_updater_service() {
  // The session lives as long as the service's fetch function.
  std::shared_ptr<SoupSession> session(
      soup_session_new_with_options("user-agent", "vorla-updater", "timeout", 60u, nullptr),
      g_object_unref);
  UpdaterOptions options;
  options.download_dir = std::filesystem::path(g_get_user_cache_dir()) / "vorla" / "updates";
  options.fetch = [session](const std::string& url, std::size_t limit,
                            std::function<void(Result<std::string>)> done) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    // An address libsoup cannot parse is reported by calling done at once, before fetch returns,
    // and no request is allocated.
    if (message == nullptr) return done(fail("not a valid address: " + url));
    auto* request = new SoupRequest{message, limit, std::move(done)};
    soup_session_send_and_read_async(session.get(), message, G_PRIORITY_DEFAULT, nullptr,
                                     gtk::guarded<&SoupRequest::on_finished>, request);
  };
  return make_updater_service(std::move(options));
}

}  // namespace vorla::host
