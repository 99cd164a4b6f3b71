#include "url.hpp"

#include <cctype>

namespace vorla::package {

namespace {
// ASCII-only lowering; every other byte passes through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out + path_and_query;
}

Result<Url> parse_url(std::string_view text) {
  // Any byte at or below space, or DEL, fails the whole text wherever it appears.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f)
      return fail("invalid URL \"" + std::string(text) +
                  "\": contains a space or control character");
  }
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return fail("invalid URL \"" + std::string(text) + "\": relative URL without a base");
  Url url;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = text[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
                               c == '-' || c == '.'));
    if (!ok) return fail("invalid URL \"" + std::string(text) + "\": invalid scheme");
    url.scheme += lower(c);
  }
  std::string_view rest = text.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'; the tail keeps that character and everything
  // after it.
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return fail("invalid URL \"" + std::string(text) + "\": credentials are not allowed");
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets and may contain ':'. For any other host the last ':'
  // starts the port, so "host:8080" splits into "host" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return fail("invalid URL \"" + std::string(text) + "\": invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return fail("invalid URL \"" + std::string(text) + "\": invalid port number");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("invalid URL \"" + std::string(text) + "\": empty host");
  for (char c : host) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                    c == '[' || c == ']' || (host.front() == '[' && c == ':');
    if (!ok) return fail("invalid URL \"" + std::string(text) + "\": invalid host character");
    url.host += lower(c);
  }
  if (!port.empty()) {
    // More than five digits fails before the loop, so the unsigned value cannot overflow; "99999"
    // passes the length test and then fails the 65535 limit.
    if (port.size() > 5)
      return fail("invalid URL \"" + std::string(text) + "\": invalid port number");
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return fail("invalid URL \"" + std::string(text) + "\": invalid port number");
      value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535)
      return fail("invalid URL \"" + std::string(text) + "\": invalid port number");
    url.port = static_cast<std::uint16_t>(value);
  }
  url.path_and_query =
      tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

}  // namespace vorla::package
