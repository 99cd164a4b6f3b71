/*
 * Tests the asset table built into the package and the rules for serving from it. `PackagedAssets`
 * checks the packaged table against the files in the built dist folder on disk: contents, key set,
 * exact-match lookup and the script's CSP hash. `SmallTable` builds a table by hand from
 * compressed bytes so that corrupt entries and many-key perfect hashing can be tested.
 * `FakeAssets` is a map-based `Assets` that drives `serve_request_path`'s fallback order. The
 * `mime_type_for` cases show that the type is chosen by the final extension.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "test_support.hpp"
#include "vorla/package/asset_table.hpp"

namespace vorla::package {
namespace {

namespace fs = std::filesystem;
using testing::as_text;

std::vector<std::uint8_t> read_dist(const std::string& key) {
  // The leading slash is dropped because joining an absolute path with `operator/` replaces the
  // base, which would read from the filesystem root instead of the dist folder.
  std::ifstream in(fs::path(VORLA_DIST_DIR) / key.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the CSP source form `'sha256-<base64>'`. For a 32-byte SHA-256 digest, the base64 is 44
// characters, so the full string is 8 + 44 + 1 = 53 characters.
std::string csp_sha256(const std::vector<std::uint8_t>& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // Zero-filled, and large enough for the 44 encoded characters plus the terminator that
  // `EVP_EncodeBlock` writes.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

class PackagedAssets : public ::testing::Test {
 protected:
  // Each test gets a fresh table over the packaged data.
  AssetTable table{packaged_asset_data()};
};

TEST_F(PackagedAssets, PageComesBackAsBuilt) {
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, read_dist("/index.html"));
}

TEST_F(PackagedAssets, ScriptAndItsHashMatchTheBuiltScript) {
  // The script key is taken from the built page rather than hard-coded, because its name carries a
  // build-dependent part.
  const std::string script_key = testing::module_script_key(as_text(read_dist("/index.html")));
  ASSERT_TRUE(script_key.starts_with("/assets/") && script_key.ends_with(".js")) << script_key;
  const auto script = table.get(script_key);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, read_dist(script_key));

  const std::string expected = csp_sha256(*script);
  EXPECT_EQ(expected.size(), 53u);
  // The same single script hash comes back whatever page is asked for: a listed page, an unlisted
  // one, or an empty name.
  for (std::string_view page : {"/index.html", "/anything.html", ""}) {
    const auto hashes = table.csp_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, CspHashKind::script);
    EXPECT_EQ(hashes[0].source, expected);
  }
}

// Checks both directions: every regular file under dist is in the table, and the table lists
// nothing extra or twice. Each key is the file's path relative to dist, with forward slashes and a
// leading slash.
TEST_F(PackagedAssets, HoldsExactlyTheFilesOfDist) {
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(VORLA_DIST_DIR)) {
    if (item.is_regular_file())
      on_disk.insert("/" + fs::relative(item.path(), VORLA_DIST_DIR).generic_string());
  }
  std::set<std::string> packaged;
  table.iterate([&](std::string_view key, std::span<const std::uint8_t> compressed) {
    EXPECT_TRUE(packaged.insert(std::string(key)).second) << "listed twice: " << key;
    EXPECT_FALSE(compressed.empty()) << key;
  });
  EXPECT_EQ(packaged, on_disk);
  // `size()` must agree with what `iterate` visits.
  EXPECT_EQ(table.size(), on_disk.size());
  for (const auto& key : on_disk) {
    const auto content = table.get(key);
    ASSERT_TRUE(content) << key;
    EXPECT_EQ(*content, read_dist(key)) << key;
  }
}

TEST_F(PackagedAssets, KeysMatchExactlyOrNotAtAll) {
  const struct {
    std::string_view key;
    const char* why;
  } misses[] = {
      {"index.html", "no leading slash"},
      {"/INDEX.HTML", "case counts"},
      {"/Index.html", "case counts"},
      {"/index.html/", "trailing slash"},
      {"//index.html", "doubled slash"},
      {"/index.htm", "shorter"},
      {"", "empty"},
      {"/", "root"},
      {"/assets/", "a folder"},
      {"/missing.js", "not in the table"},
  };
  // Each miss is checked through both `find` and `get`, so neither path normalises case, slashes
  // or prefixes.
  for (const auto& miss : misses) {
    EXPECT_EQ(table.find(miss.key), nullptr) << miss.why;
    EXPECT_FALSE(table.get(miss.key)) << miss.why;
  }
  // The explicit length of 12 keeps the embedded NUL. A lookup that stopped at the NUL would
  // wrongly match `/index.html`.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)));
}

// A hand-made table for the cases the packaged one cannot show.
struct SmallTable {
  // Owns the key strings and compressed bytes that `entries` and `data` are built from, so they
  // live as long as the `SmallTable`.
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<AssetEntry> entries;
  std::vector<detail::Displacement> displacements;
  AssetTableData data;

  // `std::map` iterates in key order, so `keys[i]` and `contents[i]` stay paired by index.
  explicit SmallTable(std::map<std::string, std::vector<std::uint8_t>> compressed) {
    for (auto& [k, v] : compressed) {
      keys.push_back(k);
      contents.push_back(v);
    }
    // Taken only after `keys` is complete, because a later `push_back` could reallocate and
    // invalidate these views.
    std::vector<std::string_view> views(keys.begin(), keys.end());
    const auto layout = detail::build_perfect_hash(views);
    EXPECT_TRUE(layout);
    // `key_of_slot` maps each slot to a key index, so `entries` ends up in slot order, which is
    // the order the table reads by hash.
    for (std::uint32_t index : layout->key_of_slot)
      entries.push_back({keys[index], contents[index]});
    displacements = layout->displacements;
    data = {layout->seed, displacements, entries, {}};
  }
};

std::vector<std::uint8_t> brotli(std::string_view text) {
  // `size` is in-out: it goes in as the buffer capacity and comes back as the number of bytes
  // written. That is why `out` is trimmed afterwards. Compression quality is 5.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, CorruptOrTruncatedEntryGivesNothing) {
  const std::string big(20000, 'x');  // several 4,096-byte windows
  auto good = brotli(big + "end");
  auto truncated = good;
  // Half of a valid stream: decompression must fail rather than return a prefix.
  truncated.resize(truncated.size() / 2);
  auto trailing = good;
  // A complete stream followed by one extra byte must also be rejected, not accepted with the tail
  // ignored.
  trailing.push_back(0);
  SmallTable t({{"/good", good},
                {"/garbage", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11}},
                {"/truncated", truncated},
                {"/trailing", trailing}});
  AssetTable table(t.data);
  const auto content = table.get("/good");
  ASSERT_TRUE(content);
  EXPECT_EQ(as_text(*content), big + "end");
  EXPECT_FALSE(table.get("/garbage"));
  EXPECT_FALSE(table.get("/truncated"));
  EXPECT_FALSE(table.get("/trailing"));
}

// 500 keys exercise the displacement search at a realistic size. Index 500 is one past the last
// key, so it must miss.
TEST(AssetTable, PerfectHashPlacesManyKeys) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (int i = 0; i < 500; ++i)
    files["/assets/chunk-" + std::to_string(i) + ".js"] = brotli(std::to_string(i));
  SmallTable t(files);
  AssetTable table(t.data);
  for (int i = 0; i < 500; ++i) {
    const auto content = table.get("/assets/chunk-" + std::to_string(i) + ".js");
    ASSERT_TRUE(content) << i;
    EXPECT_EQ(as_text(*content), std::to_string(i));
  }
  EXPECT_FALSE(table.get("/assets/chunk-500.js"));
}

// -- the serving rule -------------------------------------------------------

class FakeAssets : public Assets {
 public:
  explicit FakeAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // Exact-match lookup. The stored text is returned as bytes uncompressed, so the fallback rules
  // can be tested without brotli.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // Left empty because `serve_request_path` is only exercised through `get` here.
  void iterate(
      const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<CspHash> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// Order shown by the cases: the exact key, then with a trailing slash dropped, then with `.html`
// appended, then with `/index.html`, and finally the page. A path without a leading slash is
// treated as if it had one. Lookup is case-sensitive, so `/ASSETS/APP.JS` falls through to the
// page.
TEST(ServeRequestPath, FollowsTheFallbacks) {
  const FakeAssets assets({{"/index.html", "page"},
                           {"/assets/app.js", "script"},
                           {"/about.html", "about"},
                           {"/docs/index.html", "docs"},
                           {"/docs.html", "docs-flat"},
                           {"/vite.svg", "icon"}});
  const struct {
    std::string_view path, key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},   // ".html" appended
      {"/about/", "/about.html"},  // trailing slash dropped first
      {"/docs", "/docs.html"},     // ".html" is tried before "/index.html"
      {"/vite.svg/", "/vite.svg"},
      {"/nothing/here", "/index.html"},  // last resort: the page
      {"/ASSETS/APP.JS", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_request_path(assets, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    // The MIME type follows the key that was served, not the path that was asked for.
    EXPECT_EQ(served->mime_type, mime_type_for(c.key)) << c.path;
  }
  // With no `/docs.html`, the `/index.html` step is reached, both with a trailing slash and
  // without.
  const FakeAssets docs_only({{"/index.html", "page"}, {"/docs/index.html", "docs"}});
  EXPECT_EQ(serve_request_path(docs_only, "/docs/")->key, "/docs/index.html");
  EXPECT_EQ(as_text(serve_request_path(docs_only, "/docs")->body), "docs");
}

TEST(ServeRequestPath, NothingWithoutAPage) {
  // When neither the path nor `/index.html` is present, nothing is served at all.
  EXPECT_FALSE(serve_request_path(FakeAssets(std::map<std::string, std::string>{{"/app.js", "x"}}),
                                  "/missing"));
}

TEST(ServeRequestPath, PackagedRootIsThePage) {
  AssetTable table(packaged_asset_data());
  const auto served = serve_request_path(table, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->mime_type, "text/html");
}

// The final extension decides, ignoring case. A dot in a folder name counts for nothing, an
// unknown last extension such as `.zst` gives octet-stream, and so does an empty key.
TEST(MimeTypeFor, ByExtension) {
  const struct {
    std::string_view key, type;
  } cases[] = {
      {"/assets/index-abc.js", "text/javascript"},
      {"/index.html", "text/html"},
      {"/assets/index-abc.css", "text/css"},
      {"/vite.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/settings.json", "application/json"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/APP.JS", "text/javascript"},
      {"/README", "application/octet-stream"},
      {"/a.dir/README", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace vorla::package
