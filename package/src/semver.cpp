/*
 * Parses a semantic version "major.minor.patch[-pre][+build]" into a SemVer, checking each part
 * and failing with a message that names the part at fault. The build suffix is cut off at the
 * first '+' before the pre-release is cut at the first '-', so a '-' inside build metadata never
 * starts a pre-release.
 */
#include <cctype>
#include <limits>

#include "vorla/package/app_context.hpp"

namespace vorla::package {

namespace {

// Accepts only decimal digits without a leading zero, except "0" itself. The overflow test runs
// before each step so that value*10+digit never passes 18446744073709551615;
// "99999999999999999999", with 20 digits, fails.
Result<std::uint64_t> numeric_part(std::string_view part, std::string_view what) {
  if (part.empty()) return fail("empty " + std::string(what) + " version number");
  if (part.size() > 1 && part.front() == '0')
    return fail("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return fail("unexpected character '" + std::string(1, c) + "' in " + std::string(what) +
                  " version number");
    }
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release
// carry no leading zero.
Result<void> check_identifiers(std::string_view text, bool numeric_leading_zero_allowed,
                               std::string_view what) {
  // For "beta.1" this checks "beta" then "1". An empty text or a leading, trailing or doubled dot
  // yields an empty segment and fails, so "0.2.0-" and "0.2.0+" are rejected.
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return fail("empty identifier segment in " + std::string(what));
    bool numeric = true;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
        return fail("unexpected character '" + std::string(1, c) + "' in " + std::string(what));
      }
      numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    }
    if (numeric && !numeric_leading_zero_allowed && id.size() > 1 && id.front() == '0') {
      return fail("invalid leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(v.build, true, "build metadata"); !ok) return fail(ok.error());
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, false, "pre-release version"); !ok)
      return fail(ok.error());
  }
  const std::size_t d1 = core.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      core.find('.', d2 + 1) != std::string_view::npos) {
    return fail("unexpected version \"" + std::string(text) + "\", expected major.minor.patch");
  }
  auto major = numeric_part(core.substr(0, d1), "major");
  if (!major) return fail(major.error());
  auto minor = numeric_part(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = numeric_part(core.substr(d2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = major.value();
  v.minor = minor.value();
  v.patch = patch.value();
  return v;
}

}  // namespace vorla::package
