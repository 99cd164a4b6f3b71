// Command names, labels and addresses that reach the permission check come
// from the page. Input: newline-separated command, window label, web-view
// label, address and a glob pattern; the first byte picks the content origin.
// Oracle: nothing passes that the packaged grant does not cover.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glob.hpp"
#include "vorla/package/permission_set.hpp"

using namespace vorla::package;

namespace {

std::vector<std::string_view> split(std::string_view text, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const PermissionSet set = [] {
    auto built = build_permission_set();
    if (!built) std::abort();
    return std::move(built).value();
  }();
  static const std::set<std::string, std::less<>> granted = [] {
    std::set<std::string, std::less<>> out;
    for (auto name : set.allowed_commands()) out.emplace(name);
    return out;
  }();

  const auto origin = (data[0] & 1) ? ContentOrigin::remote : ContentOrigin::local;
  const auto parts = split({reinterpret_cast<const char*>(data + 1), size - 1}, 5);
  const CommandCaller caller{parts[1], parts[2], origin, parts[3]};

  if (set.check(parts[0], caller)) {
    if (origin != ContentOrigin::local || parts[1] != "main" || !granted.count(parts[0]))
      std::abort();
    if (!set.is_service_command(parts[0])) std::abort();
  }
  if (set.check_open_url(parts[3])) {
    const std::string_view url = parts[3];
    if (!url.starts_with("mailto:") && !url.starts_with("tel:") && !url.starts_with("http://") &&
        !url.starts_with("https://")) {
      std::abort();
    }
  }
  if (auto pattern = GlobPattern::compile(parts[4])) {
    (void)pattern.value().matches(parts[0]);
    // A pattern without wildcards or escapes matches exactly itself.
    if (parts[4].find_first_of("*?[\\") == std::string_view::npos &&
        pattern.value().matches(parts[0]) != (parts[0] == parts[4])) {
      std::abort();
    }
  }
  return 0;
}
