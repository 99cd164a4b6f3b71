/*
 * Validates the updater's JSON settings into UpdaterSettings: an object with exactly the members
 * endpoints, pubkey and windows. Each endpoint must parse as an https URL, the pubkey must be
 * base64 of a minisign public-key file, and windows must hold only an installMode of basicUi,
 * quiet or passive. Every failure carries the same "invalid updater settings" prefix.
 */
#include "vorla/package/updater_settings.hpp"

#include <optional>
#include <vector>

#include "url.hpp"

namespace vorla::package {

namespace {

// Strict standard-alphabet decoding. The length must be a multiple of four, and '=' is accepted
// only in the last two positions of the final group, after which nothing but '=' may follow. An
// empty text decodes to an empty string. Each group yields 24 bits, of which three, two or one
// bytes are kept for zero, one or two padding characters.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    const unsigned bits =
        unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

// A minisign public-key file: an "untrusted comment:" line, then a line
// with the base64 of "Ed", an 8-byte key id and the 32-byte Ed25519 key.
// Lines may end in LF, CR LF or CR, and the last one need not end at all:
// the structure decides, not the length of the encoding.
std::optional<std::string> minisign_key_problem(std::string_view pubkey) {
  const auto file = base64_decode(pubkey);
  if (!file) return "pubkey is not base64";
  std::vector<std::string_view> lines;
  std::string_view rest = *file;
  // A line break at the very end leaves rest empty, so it adds no empty last line; a blank line in
  // the middle does count as a line.
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + (rest.substr(end).starts_with("\r\n") ? 2 : 1));
  }
  if (lines.empty() || !lines.front().starts_with("untrusted comment:")) {
    return "pubkey is not a minisign public-key file (no comment line)";
  }
  if (lines.size() != 2)
    return "pubkey is not a minisign public-key file (expected a comment line and a key line)";
  const auto key = base64_decode(lines[1]);
  // 42 bytes is the two-byte "Ed" tag, the 8-byte key id and the 32-byte key.
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    return "pubkey is not a minisign public-key file (bad key line)";
  }
  return std::nullopt;
}

Error settings_error(const std::string& detail) {
  return fail("invalid updater settings (services.updater): " + detail);
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings) {
  if (!settings.is_object())
    return settings_error("expected an object, found " + std::string(settings.type_name()));
  // Unknown members are rejected before any member is read, so a misspelt name fails even when
  // everything else is valid.
  for (const auto& [name, value] : settings.items()) {
    if (name != "endpoints" && name != "pubkey" && name != "windows")
      return settings_error("unknown member \"" + name + "\"");
  }

  UpdaterSettings out;
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return settings_error("endpoints must be a non-empty list of addresses");
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return settings_error("every endpoint must be a text");
    const std::string& text = endpoint.get_ref<const std::string&>();
    auto url = parse_url(text);
    if (!url) return settings_error("endpoint: " + url.error());
    if (url.value().scheme != "https")
      return settings_error("endpoint \"" + text + "\" does not use https");
    out.endpoints.push_back(text);
  }

  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return settings_error("pubkey must be a text");
  out.pubkey = pubkey->get<std::string>();
  if (auto problem = minisign_key_problem(out.pubkey)) return settings_error(*problem);

  const auto windows = settings.find("windows");
  if (windows == settings.end()) return settings_error("windows is missing (it holds installMode)");
  if (!windows->is_object()) return settings_error("windows must be an object");
  // installMode is known to be present, so the loop below either sets windows_install_mode or
  // fails.
  if (!windows->contains("installMode")) return settings_error("windows.installMode is missing");
  {
    for (const auto& [name, value] : windows->items()) {
      if (name != "installMode") return settings_error("unknown member \"windows." + name + "\"");
      if (!value.is_string()) return settings_error("windows.installMode must be a text");
      const std::string& mode = value.get_ref<const std::string&>();
      if (mode == "basicUi") {
        out.windows_install_mode = InstallMode::basic_ui;
      } else if (mode == "quiet") {
        out.windows_install_mode = InstallMode::quiet;
      } else if (mode == "passive") {
        out.windows_install_mode = InstallMode::passive;
      } else {
        return settings_error("windows.installMode \"" + mode +
                              "\" is not one of basicUi, quiet, passive");
      }
    }
  }
  return out;
}

}  // namespace vorla::package
