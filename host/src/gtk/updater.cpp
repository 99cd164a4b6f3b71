// The updater service: the manifest check and the signed download, over
// libsoup. Nothing downloaded is kept before its signature has been checked
// against the packaged public key.
#include <filesystem>

#include "gtk_app.hpp"
#include "vorla/host/minisign.hpp"
#include "vorla/host/services.hpp"
#include "vorla/host/update_manifest.hpp"
#include "vorla/package/updater_settings.hpp"

namespace vorla::host {

namespace {

constexpr gsize kMaxManifestBytes = 1024 * 1024;
constexpr gsize kMaxPackageBytes = 512 * 1024 * 1024;

nlohmann::json offer_json(const UpdateOffer& offer, std::string_view current) {
  return {{"version", offer.version}, {"currentVersion", current}, {"notes", offer.notes}, {"date", offer.date},
          {"target", update_target()}};
}

class UpdaterService final : public Service {
 public:
  std::string_view name() const override { return "updater"; }

  ~UpdaterService() override {
    if (session_ != nullptr) g_object_unref(session_);
  }

  Result<void> initialize(AppHandle& app) override {
    app_ = &app;
    const auto& services = app.context().config.services;
    auto entry = services.find("updater");
    if (entry == services.end()) return fail("invalid updater settings: the configuration has no `updater` entry");
    auto settings = package::parse_updater_settings(entry->second);
    if (!settings) return fail(settings.error());
    auto key = MinisignPublicKey::parse(settings.value().pubkey);
    if (!key) return fail("invalid updater settings: `pubkey`: " + key.error());
    settings_ = std::move(settings).value();
    key_ = key.value();
    session_ = soup_session_new_with_options("user-agent", "vorla-updater", "timeout", 60u, nullptr);
    return {};
  }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "check") {
      check(call.reply, 0);
    } else if (command == "download") {
      if (!offer_ || !*offer_) {
        call.reply->reject("no update to download: the last check found none, or there was no check");
      } else {
        download(call.reply, **offer_);
      }
    } else if (command == "install" || command == "download_and_install") {
      call.reply->reject("updater." + std::string(command) +
                         " is not applicable on this system: updates are installed through the system's packages");
    } else {
      call.reply->reject("updater." + std::string(command) + " is not supported by this host");
    }
    return true;
  }

 private:
  // One request in flight; freed by its completion callback.
  struct Request {
    UpdaterService* service;
    std::shared_ptr<Reply> reply;
    SoupMessage* message;
    std::size_t endpoint = 0;
    std::optional<UpdateOffer> offer;  // set for a download
  };

  void fetch(Request* request, gsize limit, void (*done)(UpdaterService&, Request&, Result<std::string>)) {
    struct Pending {
      Request* request;
      gsize limit;
      void (*done)(UpdaterService&, Request&, Result<std::string>);
    };
    auto* pending = new Pending{request, limit, done};
    soup_session_send_and_read_async(
        session_, request->message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          std::unique_ptr<Request> request(pending->request);
          GError* error = nullptr;
          GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          Result<std::string> outcome = fail("");
          guint status = soup_message_get_status(request->message);
          if (body == nullptr) {
            outcome = fail(std::string("request failed: ") + (error != nullptr ? error->message : "no answer"));
          } else if (status < 200 || status > 299) {
            outcome = fail("the update site answered " + std::to_string(status));
          } else if (g_bytes_get_size(body) > pending->limit) {
            outcome = fail("the update site's answer is too large");
          } else {
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
            outcome = std::string(bytes != nullptr ? bytes : "", size);
          }
          g_clear_error(&error);
          if (body != nullptr) g_bytes_unref(body);
          g_object_unref(request->message);
          request->message = nullptr;
          pending->done(*request->service, *request, std::move(outcome));
        },
        pending);
  }

  void check(std::shared_ptr<Reply> reply, std::size_t endpoint) {
    if (endpoint >= settings_.endpoints.size()) {
      reply->reject("could not fetch a valid update manifest from any endpoint");
      return;
    }
    const std::string& url = settings_.endpoints[endpoint];
    SoupMessage* message = is_allowed_update_url(url) ? soup_message_new("GET", url.c_str()) : nullptr;
    if (message == nullptr) return check(std::move(reply), endpoint + 1);
    fetch(new Request{this, std::move(reply), message, endpoint, std::nullopt}, kMaxManifestBytes,
          [](UpdaterService& service, Request& request, Result<std::string> body) {
            if (!body) return service.check(request.reply, request.endpoint + 1);
            const std::string& current = service.app_->context().config.version;
            auto offer = read_update_manifest(body.value(), current, update_target());
            if (!offer) return service.check(request.reply, request.endpoint + 1);
            service.offer_ = offer.value();
            if (!offer.value()) {
              request.reply->resolve(nullptr);
            } else {
              request.reply->resolve(offer_json(*offer.value(), current));
            }
          });
  }

  void download(std::shared_ptr<Reply> reply, const UpdateOffer& offer) {
    SoupMessage* message = soup_message_new("GET", offer.url.c_str());
    if (message == nullptr) {
      reply->reject("the update package's address is not valid");
      return;
    }
    fetch(new Request{this, std::move(reply), message, 0, offer}, kMaxPackageBytes,
          [](UpdaterService& service, Request& request, Result<std::string> body) {
            if (!body) return request.reply->reject("download failed: " + body.error());
            const std::string& bytes = body.value();
            auto verified = verify_minisign(
                service.key_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                request.offer->signature);
            if (!verified) return request.reply->reject("the update package was refused: " + verified.error());
            auto kept = keep(request.offer->url, request.offer->version, bytes);
            if (!kept) return request.reply->reject(kept.error());
            request.reply->resolve({{"path", kept.value()}, {"size", bytes.size()}});
          });
  }

  // Writes a checked package into the user's cache folder.
  static Result<std::string> keep(const std::string& url, const std::string& version, const std::string& bytes) {
    std::string name = std::filesystem::path(url.substr(0, url.find_first_of("?#"))).filename().string();
    if (name.empty() || name == "." || name == "..") name = "vorla-" + version + ".update";
    auto folder = std::filesystem::path(g_get_user_cache_dir()) / "vorla" / "updates";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    auto path = (folder / name).string();
    GError* write_error = nullptr;
    if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &write_error)) {
      std::string message = write_error != nullptr ? write_error->message : "write failed";
      g_clear_error(&write_error);
      return fail("cannot keep the update package: " + message);
    }
    return path;
  }

  AppHandle* app_ = nullptr;
  package::UpdaterSettings settings_;
  MinisignPublicKey key_;
  SoupSession* session_ = nullptr;
  std::optional<std::optional<UpdateOffer>> offer_;
};

}  // namespace

std::unique_ptr<Service> make_updater_service() { return std::make_unique<UpdaterService>(); }

}  // namespace vorla::host
