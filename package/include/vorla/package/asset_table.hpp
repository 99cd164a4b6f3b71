// The packaged asset table: the built front end, Brotli-compressed, in a
// perfect-hash map that the build writes as constant data
// (tools/gen_assets.cpp). Keys are file paths inside dist with a leading "/",
// compared byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vorla/package/assets.hpp"
#include "vorla/package/detail/perfect_hash.hpp"

namespace vorla::package {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// Constant data: the generated source defines one of these for the packaged
// front end; tests make their own over small tables.
struct AssetTableData {
  std::uint64_t seed = 0;
  std::span<const detail::Displacement> displacements;
  std::span<const AssetEntry> entries;         // in slot order
  std::span<const CspHash> global_csp_hashes;  // the page script's hash
};

class AssetTable final : public Assets {
 public:
  explicit AssetTable(const AssetTableData& data) noexcept : data_(data) {}

  // The entry stored under exactly this key, or nullptr. Allocates nothing.
  const AssetEntry* find(std::string_view key) const noexcept;

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void iterate(
      const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>&
          visit) const override;
  std::vector<CspHash> csp_hashes(std::string_view page_key) const override;

  std::size_t size() const noexcept { return data_.entries.size(); }

 private:
  AssetTableData data_;
};

// Decompresses one Brotli stream through 4,096-byte input and output windows
// into a buffer whose first capacity is the compressed length. Nothing when
// the stream is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> decompress_brotli(
    std::span<const std::uint8_t> compressed);

// The packaged front end (defined by the generated source).
const AssetTableData& packaged_asset_data() noexcept;

}  // namespace vorla::package
