// Asset keys and request paths come from the page's web view; the compressed
// entries are ours, but the decoder must also survive bytes that are not.
// Input: first byte picks the mode, the rest is the key, path or stream.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorla/package/asset_table.hpp"

using namespace vorla::package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const AssetTable table(packaged_asset_data());
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const AssetEntry* entry = table.find(text);
      if (entry != nullptr && entry->key != text) std::abort();  // only the exact key may answer
      const auto content = table.get(text);
      if (content.has_value() != (entry != nullptr)) std::abort();
      break;
    }
    case 1: {
      // Every path gets an answer while the page is in the table.
      const auto served = serve_request_path(table, text);
      if (!served || table.find(served->key) == nullptr) std::abort();
      (void)mime_type_for(text);
      break;
    }
    default: {
      const auto content = decompress_brotli({data + 1, size - 1});
      if (content && content->size() > (std::size_t{1} << 30)) std::abort();
      break;
    }
  }
  return 0;
}
