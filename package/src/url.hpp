// The small URL form the package's addresses take (development server,
// update endpoints): scheme "://" host [":" port] [path]. Used by the context
// build and by the configuration generator, which rejects what this rejects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorla/result.hpp"

namespace vorla::package {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::uint16_t> port;
  std::string path_and_query;  // "/" when the text has none

  std::string text() const;
};

Result<Url> parse_url(std::string_view text);

}  // namespace vorla::package
