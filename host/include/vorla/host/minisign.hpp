// Minisign signatures (Ed25519), checked before a downloaded update is kept.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vorla/result.hpp"

namespace vorla::host {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // A public-key file ("untrusted comment: …" line, then the key line), the
  // bare key line, or either of those base64-encoded once more (the form the
  // configuration carries).
  static Result<MinisignPublicKey> parse(std::string_view text);
};

// Checks a signature file (or its base64 encoding) over `data`: the key id,
// the signature of the content (plain "Ed" or BLAKE2b-prehashed "ED") and
// the global signature over the trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> data,
                             std::string_view signature);

}  // namespace vorla::host
