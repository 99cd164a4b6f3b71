/*
 * Reads an update manifest, decides by semantic-version precedence whether it offers something
 * newer than the running version, and picks the package entry for this build's target. Version
 * strings may have a leading 'v'; build metadata after '+' is dropped, and dot-separated
 * pre-release identifiers are compared one by one. An offer is returned only when its address
 * passes the allowed-URL check and it carries a signature string, which is passed on unverified.
 */
#include "vorla/host/update_manifest.hpp"

#include <charconv>
#include <vector>

namespace vorla::host {

namespace {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  // These are views into the parsed text, so a Version must not outlive the string it came from.
  std::vector<std::string_view> pre;
};

std::optional<unsigned long long> number(std::string_view text) {
  // Leading zeros are rejected, so "01" fails and "0" passes. A value too large for 64 bits fails
  // through the from_chars error.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // Empty parts are kept, so "1..2" splits into three parts and is later rejected.
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<Version> parse(std::string_view text) {
  // For example, "v1.2.3-rc.1+build.5" becomes core "1.2.3" with pre-release "rc.1".
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // A dash with nothing after it, as in "1.2.3-", is not a version.
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version version{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    version.pre = split(pre, '.');
    for (auto identifier : version.pre) {
      if (identifier.empty()) return std::nullopt;
    }
  }
  return version;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  auto na = number(a), nb = number(b);
  // Numeric identifiers compare by value, so "10" is greater than "9". Other identifiers compare
  // as bytes.
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na) return -1;  // numeric identifiers sort before alphanumeric ones
  if (nb) return 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse(a), vb = parse(b);
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] :
       {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() && vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a release is newer than its pre-releases
  }
  // Equal leading identifiers fall through to length, so "1.0.0-alpha" is older than
  // "1.0.0-alpha.1".
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// The target is fixed at compile time, for example "linux-x86_64" or "windows-aarch64".
std::string update_target() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
#if defined(_WIN32)
  return std::string("windows-") + arch;
#else
  return std::string("linux-") + arch;
#endif
}

bool is_allowed_update_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  for (std::string_view loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                                    "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
    if (url.starts_with(loopback)) return true;
  }
  return false;
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view json_text,
                                                        std::string_view current_version,
                                                        std::string_view target) {
  auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return fail("the update manifest is not a JSON object");
  auto text = [&](const nlohmann::json& object, const char* key) -> std::string {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string version = text(doc, "version");
  // A missing version reads as "", which is not a semantic version, so it fails instead of meaning
  // "no update".
  auto newer = compare_versions(version, current_version);
  if (!newer)
    return fail("the update manifest's version `" + version + "` is not a semantic version");
  // An equal or older version is a success with no offer.
  if (*newer <= 0) return std::optional<UpdateOffer>{};

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return fail("the update manifest has no `platforms`");
  auto platform = platforms->find(std::string(target));
  if (platform == platforms->end() || !platform->is_object()) {
    return fail("the update manifest offers no package for " + std::string(target));
  }
  // Missing fields become empty strings. An empty url fails the address check below.
  UpdateOffer offer{version, text(doc, "notes"), text(doc, "pub_date"), text(*platform, "url"),
                    text(*platform, "signature")};
  if (!is_allowed_update_url(offer.url))
    return fail("the update package's address is not an HTTPS address");
  if (offer.signature.empty())
    return fail("the update package for " + std::string(target) + " is not signed");
  return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace vorla::host
