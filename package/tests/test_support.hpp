#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vorla/package/asset_table.hpp"

namespace vorla::package::testing {

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The key of the page's module script as the page's own markup names it.
inline std::string module_script_key(std::string_view html) {
  const auto tag = html.find("<script type=\"module\"");
  if (tag == std::string_view::npos) return {};
  const auto src = html.find("src=\"", tag);
  if (src == std::string_view::npos) return {};
  const auto end = html.find('"', src + 5);
  return std::string(html.substr(src + 5, end - src - 5));
}

}  // namespace vorla::package::testing
