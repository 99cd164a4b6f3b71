/*
 * Serves the packaged front end. AssetTable finds keys through the perfect-hash layout, and get
 * decompresses the stored Brotli bytes afresh on every call, with no cache. serve_request_path
 * turns a request path into a chain of candidate keys, returns the first that decompresses, and
 * gives it a content type from mime_type_for.
 */
#include "vorla/package/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>

namespace vorla::package {

namespace {
constexpr std::size_t kWindow = 4096;
}

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  const auto slots = static_cast<std::uint32_t>(data_.entries.size());
  // An empty table returns early, before find_slot could take a modulo by zero slots or by zero
  // displacements.
  if (slots == 0 || data_.displacements.empty()) return nullptr;
  const AssetEntry& entry =
      data_.entries[detail::find_slot(key, data_.seed, data_.displacements, slots)];
  // The perfect hash sends every string, key or not, to some slot, so only this byte comparison
  // tells a hit from a miss; "/missing.js" lands on a real entry and fails here.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // A missing key and a corrupt entry both give nothing, so a caller cannot tell them apart.
  return decompress_brotli(entry->compressed);
}

void AssetTable::iterate(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>&
        visit) const {
  // Entries are passed still compressed, in slot order.
  for (const AssetEntry& entry : data_.entries) visit(entry.key, entry.compressed);
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view /*page_key*/) const {
  // No page carries hashes of its own; every page gets the application's.
  return {data_.global_csp_hashes.begin(), data_.global_csp_hashes.end()};
}

std::optional<std::vector<std::uint8_t>> decompress_brotli(
    std::span<const std::uint8_t> compressed) {
  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());

  struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::array<std::uint8_t, kWindow> window;
  // offset counts the compressed bytes already handed to the decoder; available_in and next_in
  // track the unread part of the current chunk.
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    // A new chunk is fed only after the decoder has consumed the last one; 10,000 bytes arrive as
    // 4,096, 4,096 and 1,808, and offset then reaches 10,000.
    if (available_in == 0 && offset < compressed.size()) {
      available_in = std::min(kWindow, compressed.size() - offset);
      next_in = compressed.data() + offset;
      offset += available_in;
    }
    std::size_t available_out = window.size();
    std::uint8_t* next_out = window.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Grow by doubling the capacity: the library's own rule doubles the size,
    // which from the reserved compressed length takes one step more.
    const auto produced = static_cast<std::size_t>(next_out - window.data());
    // With capacity 1,000, size 900 and 4,096 bytes produced, the reserve is max(2,000, 4,996) =
    // 4,996; the next 4,096 bytes give max(9,992, 9,092) = 9,992.
    if (out.size() + produced > out.capacity())
      out.reserve(std::max(out.capacity() * 2, out.size() + produced));
    out.insert(out.end(), window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream's end mean the entry is not what
        // the generator wrote.
        if (available_in != 0 || offset != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The output window filled up, so the loop runs again with a fresh window while the unread
        // input stays in available_in.
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder asks for more input, but every chunk has already been handed over.
        if (offset == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// -- the host's serving rule ------------------------------------------------

std::optional<ServedAsset> serve_request_path(const Assets& assets, std::string_view request_path) {
  std::string path(request_path);
  // Only one trailing slash is removed: "/docs/" becomes "/docs", and "//" becomes "/".
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  // The path is non-empty here, so front() is valid; a relative path gains the leading "/" that
  // every table key has.
  if (path.front() != '/') path.insert(path.begin(), '/');

  // For "/docs" the keys tried are "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (auto body = assets.get(key)) {
      // The content type follows the key that answered, so "/about" served by "/about.html" is
      // text/html; a corrupt candidate yields nothing from get and the next one is tried.
      return ServedAsset{key, std::move(*body), mime_type_for(key)};
    }
  }
  // Nothing comes back only when every candidate, "/index.html" included, is missing or corrupt.
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash lies in a directory name, so "/v1.2/readme" has no extension and
  // gets the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot + 1));
  // Only ASCII A–Z is lowered, so "/LOGO.PNG" is looked up as "png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"}, {"map", "application/json"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  };
  // An extension not in the table, including the empty one of "/file.", falls through to the
  // generic type.
  for (const Kind& kind : kKinds) {
    if (kind.ext == ext) return kind.type;
  }
  return "application/octet-stream";
}

}  // namespace vorla::package
