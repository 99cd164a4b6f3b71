// The updater service: the manifest check and the signed download. Nothing
// downloaded is kept before its signature has matched the packaged key.
#include <fstream>

#include "vorla/host/app.hpp"
#include "vorla/host/minisign.hpp"
#include "vorla/host/update_manifest.hpp"
#include "vorla/host/updater.hpp"
#include "vorla/package/updater_settings.hpp"

namespace vorla::host {

namespace {

// Passed to each fetch as the byte limit: 1,048,576 bytes for a manifest and 536,870,912 bytes
// (512 MiB) for a package.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxPackageBytes = 512 * 1024 * 1024;

// `initialize` must succeed before `handle` is used, since `check` reads `settings_` and
// `download` needs `key_`. A check stores its result in `last_check_`, and `download` reads it, so
// a download is only possible after a check that found an offer.
class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  // The settings are parsed before the key, and both members are assigned only after both parse. A
  // failure therefore leaves `settings_` and `key_` as they were. The version compared against
  // manifests comes from the app's own configuration.
  Result<void> initialize(AppHandle& app) override {
    const auto& services = app.context().config.services;
    auto entry = services.find("updater");
    if (entry == services.end())
      return fail("invalid updater settings: the configuration has no `updater` entry");
    auto settings = package::parse_updater_settings(entry->second);
    if (!settings) return fail(settings.error());
    auto key = MinisignPublicKey::parse(settings.value().pubkey);
    if (!key) return fail("invalid updater settings (services.updater): pubkey: " + key.error());
    settings_ = std::move(settings).value();
    key_ = key.value();
    current_version_ = app.context().config.version;
    return {};
  }

  // Every command is answered through `call.reply`, unsupported ones included. Returning true for
  // all names means a rejection here is the final answer and nothing else handles the command.
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "check") {
      check(call.reply, 0);
    } else if (command == "download") {
      // Both cases reject: `last_check_` unset means no check has run, and set to an empty offer
      // means the last valid manifest offered no update.
      if (!last_check_ || !*last_check_) {
        call.reply->reject(
            "no update to download: the last check found none, or there was no check");
      } else {
        // The offer is passed and captured by value, so a check that replaces `last_check_` during
        // the fetch does not change the download already running.
        download(call.reply, **last_check_);
      }
    } else if (command == "install" || command == "download_and_install") {
      call.reply->reject(
          "updater." + std::string(command) +
          " is not applicable on this system: updates are installed through the system's packages");
    } else {
      call.reply->reject("updater." + std::string(command) + " is not supported by this host");
    }
    return true;
  }

 private:
  // Endpoints are tried in order; the first valid manifest answers.
  void check(std::shared_ptr<Reply> reply, std::size_t endpoint) {
    // This ends the walk through the endpoints and also answers at once when the list is empty.
    if (endpoint >= settings_.endpoints.size()) {
      reply->reject("could not fetch a valid update manifest from any endpoint");
      return;
    }
    const std::string& url = settings_.endpoints[endpoint];
    // A URL that `is_allowed_update_url` refuses is skipped without any fetch.
    if (!is_allowed_update_url(url)) return check(std::move(reply), endpoint + 1);
    // The callback uses `this`, so the service must outlive the fetch. Copying the `reply` pointer
    // keeps the reply alive until one endpoint answers.
    options_.fetch(url, kMaxManifestBytes, [this, reply, endpoint](Result<std::string> body) {
      // A failed fetch or an invalid manifest moves on to the next endpoint. With endpoints A, B
      // and C where A fails, B's valid manifest answers and C is never fetched.
      if (!body) return check(reply, endpoint + 1);
      auto offer = read_update_manifest(body.value(), current_version_, update_target());
      if (!offer) return check(reply, endpoint + 1);
      // Only a valid manifest updates `last_check_`, and it may store an empty offer. A check that
      // fails at every endpoint leaves the previous result in place.
      last_check_ = offer.value();
      if (!offer.value()) return reply->resolve(nullptr);
      const UpdateOffer& found = *offer.value();
      reply->resolve({{"version", found.version},
                      {"currentVersion", current_version_},
                      {"notes", found.notes},
                      {"date", found.date},
                      {"target", update_target()}});
    });
  }

  void download(std::shared_ptr<Reply> reply, UpdateOffer offer) {
    options_.fetch(offer.url, kMaxPackageBytes, [this, reply, offer](Result<std::string> body) {
      if (!body) return reply->reject("download failed: " + body.error());
      const std::string& bytes = body.value();
      // The signature is checked over the whole body in memory, before anything is written to
      // disk.
      auto verified =
          verify_minisign(key_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                          offer.signature);
      if (!verified) return reply->reject("the update package was refused: " + verified.error());
      auto kept = keep(offer, bytes);
      if (!kept) return reply->reject(kept.error());
      reply->resolve({{"path", kept.value()}, {"size", bytes.size()}, {"version", offer.version}});
    });
  }

  // The file name is taken from the URL path. The bytes are written to "<name>.part" and then
  // renamed, so the final name only appears once the whole package has been written.
  Result<std::string> keep(const UpdateOffer& offer, const std::string& bytes) const {
    // The query and fragment are cut first, so a URL ending in "/dl/app.pkg?t=1" gives the name
    // "app.pkg".
    std::string address = offer.url.substr(0, offer.url.find_first_of("?#"));
    std::string name = std::filesystem::path(address).filename().string();
    // A URL ending in "/" gives an empty file name. The fallback for version 1.4.0 is
    // "vorla-1.4.0.update".
    if (name.empty() || name == "." || name == "..") name = "vorla-" + offer.version + ".update";
    std::error_code error;
    // The error from this call is not returned. If the folder is still missing, the write below
    // fails and reports it.
    std::filesystem::create_directories(options_.download_dir, error);
    auto path = options_.download_dir / name;
    auto partial = path;
    partial += ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return fail("cannot keep the update package in " + options_.download_dir.string());
    }
    // If a file with the same name already exists in `download_dir`, the rename replaces it.
    std::filesystem::rename(partial, path, error);
    if (error) return fail("cannot keep the update package: " + error.message());
    return path.string();
  }

  // Provides the fetch function used for both requests and the folder where packages are kept.
  UpdaterOptions options_;
  package::UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::string current_version_;
  // Unset before the first check; then the last check's offer, if any.
  std::optional<std::optional<UpdateOffer>> last_check_;
};

}  // namespace

// Only this factory is visible outside the file; the service class itself stays in the anonymous
// namespace.
std::unique_ptr<Service> make_updater_service(UpdaterOptions options) {
  return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace vorla::host
