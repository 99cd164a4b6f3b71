// The updater service apart from its transport: the toolkit backend hands it
// a fetch function (libsoup on Linux); tests hand it a fake site.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vorla/host/service.hpp"
#include "vorla/result.hpp"

namespace vorla::host {

// Fetches an address; `done` receives the body (at most `limit` bytes) or the
// failure, on the thread that runs the event loop.
using Fetch = std::function<void(const std::string& url, std::size_t limit,
                                 std::function<void(Result<std::string>)> done)>;

struct UpdaterOptions {
  Fetch fetch;
  std::filesystem::path download_dir;  // where checked packages are kept
};

std::unique_ptr<Service> make_updater_service(UpdaterOptions options);

}  // namespace vorla::host
