// The host's view of packaged assets, and the serving rule the host follows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::package {

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // "'sha256-…'"
};

class Assets {
 public:
  virtual ~Assets() = default;
  // Decompressed content, or nothing for a missing key or a corrupt entry.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry as key and compressed content, in the table's own order.
  virtual void iterate(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>&
          visit) const = 0;
  // The application-wide hash sources followed by the page's own.
  virtual std::vector<CspHash> csp_hashes(std::string_view page_key) const = 0;
};

struct ServedAsset {
  std::string key;  // the asset key that answered, e.g. "/index.html"
  std::vector<std::uint8_t> body;
  std::string_view mime_type;
};

// The host's rule for a request path: a trailing "/" is dropped; an empty
// path means "index.html"; a path that is not a key is tried with ".html",
// then with "/index.html", and last the page "/index.html" is served.
std::optional<ServedAsset> serve_request_path(const Assets& assets, std::string_view request_path);

// The content type for an asset key by its extension (".js" is "text/javascript").
std::string_view mime_type_for(std::string_view key);

}  // namespace vorla::package
