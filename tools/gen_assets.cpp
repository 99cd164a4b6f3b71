// vorla_gen_assets: packs the built front end into the program.
//
//   vorla_gen_assets <dist-dir> <output.cpp>
//
// Reads every file under dist, compresses each with Brotli (quality 11),
// hashes the page's module script for a content security policy, lays the
// keys out in a perfect-hash table and writes it all as constant C++ data.
// Fails (exit 1) when dist has no "/index.html" or the page names no packaged
// module script.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vorla/package/detail/perfect_hash.hpp"

#include "generator.hpp"

using vorla::tools::cpp_literal;
using vorla::tools::die;
using vorla::tools::read_file;
using vorla::tools::write_atomically;

namespace fs = std::filesystem;
using vorla::package::detail::build_perfect_hash;

namespace {

struct Asset {
  std::string key;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> compressed;
};

// The smallest window that still spans the whole file: compression is the
// same, and the decoder sizes its ring buffer by the window, so a 4 MiB
// default window would cost every get a 4 MiB allocation.
int window_bits_for(std::size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(raw.size()), BROTLI_MODE_GENERIC,
                             raw.size(), raw.data(), &size, out.data())) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_sha256(const std::vector<std::uint8_t>& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr))
    die("SHA-256 failed");
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                                      static_cast<int>(length));
  b64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + b64 + "'";
}

// The value of attribute `name` inside one start tag, if present.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = tag.find(name, pos)) != std::string_view::npos) {
    const bool starts_word = pos > 0 && std::isspace(static_cast<unsigned char>(tag[pos - 1]));
    std::size_t at = pos + name.size();
    pos = at;
    if (!starts_word) continue;
    while (at < tag.size() && std::isspace(static_cast<unsigned char>(tag[at]))) ++at;
    if (at >= tag.size() || tag[at] != '=') continue;
    ++at;
    while (at < tag.size() && std::isspace(static_cast<unsigned char>(tag[at]))) ++at;
    if (at >= tag.size()) return std::nullopt;
    if (tag[at] == '"' || tag[at] == '\'') {
      const std::size_t end = tag.find(tag[at], at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(at + 1, end - at - 1));
    }
    std::size_t end = at;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) &&
           tag[end] != '>')
      ++end;
    return std::string(tag.substr(at, end - at));
  }
  return std::nullopt;
}

// The asset key of the page's module script, from its <script type="module" src=…>.
std::string module_script_key(const std::vector<std::uint8_t>& page) {
  const std::string html(page.begin(), page.end());
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    const std::size_t end = html.find('>', pos);
    if (end == std::string::npos) break;
    const std::string_view tag(html.data() + pos, end - pos);
    pos = end;
    if (attribute(tag, "type") != "module") continue;
    auto src = attribute(tag, "src");
    if (!src) continue;
    std::string key = src->substr(0, src->find_first_of("?#"));
    if (key.find("://") != std::string::npos || key.starts_with("//")) {
      die("the page's module script " + *src + " is not a packaged file");
    }
    if (key.starts_with("./")) key.erase(0, 1);
    if (!key.starts_with("/")) key.insert(key.begin(), '/');
    return key;
  }
  die("index.html names no module script (<script type=\"module\" src=…>)");
}

}  // namespace

int main(int argc, char** argv) {
  vorla::tools::program_name = "vorla_gen_assets";
  if (argc != 3) die("usage: vorla_gen_assets <dist-dir> <output.cpp>");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  if (!fs::is_directory(dist))
    die(dist.string() + " is not a folder; build the front end first (make web)");

  std::vector<Asset> assets;
  for (const auto& item :
       fs::recursive_directory_iterator(dist, fs::directory_options::follow_directory_symlink)) {
    if (!item.is_regular_file()) continue;
    std::string key = "/" + fs::relative(item.path(), dist).generic_string();
    const std::string bytes = read_file(item.path());
    Asset asset{std::move(key), {bytes.begin(), bytes.end()}, {}};
    asset.compressed = compress(asset.raw);
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  const auto find = [&](std::string_view key) -> const Asset* {
    for (const Asset& a : assets) {
      if (a.key == key) return &a;
    }
    return nullptr;
  };
  const Asset* page = find("/index.html");
  if (page == nullptr)
    die("no index.html in " + dist.string() + "; build the front end first (make web)");
  const std::string script_key = module_script_key(page->raw);
  const Asset* script = find(script_key);
  if (script == nullptr)
    die("the page's module script " + script_key + " is not in " + dist.string());
  const std::string script_hash = csp_sha256(script->raw);

  std::vector<std::string_view> keys;
  for (const Asset& a : assets) keys.push_back(a.key);
  const auto layout = build_perfect_hash(keys);
  if (!layout) die("no perfect-hash layout found for " + std::to_string(keys.size()) + " keys");

  std::ostringstream src;
  src << "// Generated by vorla_gen_assets (tools/gen_assets.cpp) from the built front end.\n"
         "// Do not edit: the build rewrites this file whenever dist changes.\n"
         "#include \"vorla/package/asset_table.hpp\"\n\n"
         "namespace vorla::package {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    src << "// " << assets[i].key << ": " << assets[i].raw.size() << " bytes, "
        << assets[i].compressed.size() << " compressed\n";
    src << "constexpr std::uint8_t kAsset" << i << "[] = {";
    for (std::size_t b = 0; b < assets[i].compressed.size(); ++b) {
      if (b % 20 == 0) src << "\n   ";
      src << ' ' << static_cast<unsigned>(assets[i].compressed[b]) << ',';
    }
    src << "\n};\n\n";
  }
  src << "// In slot order.\nconstexpr AssetEntry kEntries[] = {\n";
  for (std::uint32_t index : layout->key_of_slot) {
    src << "    {std::string_view(" << cpp_literal(assets[index].key) << ", "
        << assets[index].key.size() << "), kAsset" << index << "},\n";
  }
  src << "};\n\nconstexpr detail::Displacement kDisplacements[] = {\n";
  for (const auto& d : layout->displacements) src << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  src << "};\n\n// The page's module script " << script_key << ".\n"
      << "constexpr CspHash kCspHashes[] = {{CspHashKind::script, " << cpp_literal(script_hash)
      << "}};\n\n"
      << "constexpr AssetTableData kData{" << layout->seed
      << "ULL, kDisplacements, kEntries, kCspHashes};\n\n"
         "}  // namespace\n\n"
         "const AssetTableData& packaged_asset_data() noexcept { return kData; }\n\n"
         "}  // namespace vorla::package\n";

  write_atomically(output, src.str());

  std::size_t raw_total = 0, compressed_total = 0;
  for (const Asset& a : assets) {
    raw_total += a.raw.size();
    compressed_total += a.compressed.size();
  }
  std::cout << "packaged front end: " << compressed_total << " bytes brotli-compressed ("
            << raw_total << " bytes raw) in " << assets.size() << " files\n";
  return 0;
}
