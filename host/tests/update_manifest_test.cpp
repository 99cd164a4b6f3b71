/*
 * Tests the update manifest reader. compare_versions orders version strings, or returns nothing
 * for malformed ones. read_update_manifest returns an offer only when the manifest's version is
 * newer than the current one and has a package for the given platform. is_allowed_update_url
 * screens where updates may come from.
 */
#include <gtest/gtest.h>

#include "vorla/host/update_manifest.hpp"

namespace vorla::host {
namespace {

// A valid manifest with packages for two platforms; tests change one field at a time.
nlohmann::json manifest(std::string version = "0.3.0") {
  return {
      {"version", version},
      {"notes", "修复"},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", "https://updates.example/vorla-0.3.0.tar.gz"}, {"signature", "sig"}}},
        {"windows-x86_64",
         {{"url", "https://updates.example/vorla-0.3.0.msi"}, {"signature", "sig"}}}}},
  };
}

// Results are -1, 0 or 1. A leading v is accepted and build metadata after + is ignored. Numeric
// parts compare as numbers, so 0.2.0 comes before 0.10.0. A pre-release sorts before its release,
// and numeric pre-release parts sort before word parts.
TEST(CompareVersions, OrdersBySemanticVersionPrecedence) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.2.0", "0.2.0", 0},
      {"0.3.0", "0.2.0", 1},
      {"0.2.0", "0.10.0", -1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"v0.2.1", "0.2.0", 1},
      {"0.2.0+build.5", "0.2.0", 0},
  };
  for (const auto& [a, b, expected] : cases)
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
  // Wrong part counts, leading zeros, non-digits and an empty pre-release all give no value.
  for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "a.b.c", "0.2.0-"}) {
    EXPECT_FALSE(compare_versions(bad, "0.2.0").has_value()) << bad;
  }
}

TEST(ReadUpdateManifest, OffersTheNewerPackageForThisSystem) {
  auto offer = read_update_manifest(manifest().dump(), "0.2.0", "linux-x86_64");
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer.value().has_value());
  EXPECT_EQ(offer.value()->version, "0.3.0");
  EXPECT_EQ(offer.value()->url, "https://updates.example/vorla-0.3.0.tar.gz");
  EXPECT_EQ(offer.value()->notes, "修复");
}

// A same or older manifest is not an error: the result is ok with no offer, and 0.2.0-rc.1 counts
// as older than 0.2.0.
TEST(ReadUpdateManifest, OffersNothingForTheSameOrAnOlderVersion) {
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1"}) {
    auto offer = read_update_manifest(manifest(version).dump(), "0.2.0", "linux-x86_64");
    ASSERT_TRUE(offer.ok()) << version;
    EXPECT_FALSE(offer.value().has_value()) << version;
  }
}

TEST(ReadUpdateManifest, RefusesMalformedOrUnsafeManifests) {
  // Builds manifest text from an otherwise valid manifest with one change applied, so each case
  // fails for one reason only.
  auto with = [](auto change) {
    auto m = manifest();
    change(m);
    return m.dump();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not a JSON object"},
      {"[]", "not a JSON object"},
      {with([](auto& m) { m["version"] = "soon"; }), "not a semantic version"},
      {with([](auto& m) { m.erase("platforms"); }), "no `platforms`"},
      {with([](auto& m) { m["platforms"].erase("linux-x86_64"); }), "no package for linux-x86_64"},
      {with([](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "http://updates.example/x"; }),
       "HTTPS"},
      {with([](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "file:///tmp/x"; }), "HTTPS"},
      {with([](auto& m) { m["platforms"]["linux-x86_64"].erase("signature"); }), "not signed"},
  };
  for (const auto& [text, expected] : cases) {
    auto offer = read_update_manifest(text, "0.2.0", "linux-x86_64");
    ASSERT_FALSE(offer.ok()) << text;
    EXPECT_NE(offer.error().find(expected), std::string::npos) << offer.error();
  }
}

TEST(IsAllowedUpdateUrl, AllowsHttpsAndLoopbackOnly) {
  for (const char* url :
       {"https://updates.example/u.json", "http://127.0.0.1:8080/u.json", "http://localhost/u"}) {
    EXPECT_TRUE(is_allowed_update_url(url)) << url;
  }
  for (const char* url : {"http://updates.example/u.json", "http://127.0.0.1.evil.example/u",
                          "ftp://x/y", "https://", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(is_allowed_update_url(url)) << url;
  }
}

}  // namespace
}  // namespace vorla::host
