/*
 * Parses minisign public keys and checks minisign signatures with libsodium. Both paths first
 * unwrap text that may itself be base64 of a whole minisign file, split it into trimmed non-empty
 * lines, and base64-decode fixed-size binary lines. A key line decodes to the tag "Ed", an 8-byte
 * key id and a 32-byte Ed25519 key. A signature line decodes to a tag, the same key id and a
 * 64-byte signature over either the data ("Ed") or its 64-byte BLAKE2b hash ("ED"). A second,
 * global signature must also cover that content signature followed by the trusted comment.
 */
#include "vorla/host/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vorla::host {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  // The output size is the input length, which is always enough because decoded base64 is shorter
  // than its text.
  if (text.empty()) return std::vector<std::uint8_t>{};  // the decoder wants a buffer to write to
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  // No characters are listed as ignorable, so any space or line break inside the text makes
  // decoding fail and yields nullopt.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Blank lines are dropped, so the line indices used by the callers count only lines with
    // content.
    auto line = trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A text that is not a minisign file itself may be one, base64-encoded.
std::string unwrap(std::string_view text) {
  text = trim(text);
  // Text that already reads as a minisign file is kept. Otherwise the whole text is tried as
  // base64, and if that does not give a minisign file, the trimmed original is returned so that
  // the caller's own checks report the error.
  if (text.starts_with("untrusted comment:")) return std::string(text);
  if (auto decoded = base64_decode(text)) {
    std::string inner(decoded->begin(), decoded->end());
    if (inner.starts_with("untrusted comment:")) return inner;
  }
  return std::string(text);
}

// sodium_init returns 1 when libsodium is already initialised, so calling this before every
// verification is harmless.
bool init_sodium() { return sodium_init() >= 0; }

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view text) {
  std::string file = unwrap(text);
  auto lines = lines_of(file);
  // The comment line is optional for a key, so both a bare key line and a full key file are
  // accepted.
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("invalid minisign public key: expected one key line");
  auto raw = base64_decode(lines.front());
  // 42 bytes = 2 tag bytes + 8 key-id bytes + 32 key bytes.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("invalid minisign public key: not an Ed25519 key");
  }
  MinisignPublicKey key;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 are the key.
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::span<const std::uint8_t> data,
                             std::string_view signature) {
  if (!init_sodium()) return fail("signature check unavailable: libsodium failed to initialise");
  std::string file = unwrap(signature);
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return fail("invalid minisign signature: expected four lines");
  }
  auto raw = base64_decode(lines[1]);
  // 74 bytes = 2 tag bytes + 8 key-id bytes + 64 signature bytes. A second byte of 'D' marks a
  // prehashed signature.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return fail("invalid minisign signature: not an Ed25519 signature");
  }
  // Matching key ids first gives a clearer error than a failed signature check would.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2)) {
    return fail("signature was made with another key");
  }
  const std::uint8_t* content_signature = raw->data() + 10;
  bool prehashed = (*raw)[1] == 'D';
  int content_ok;
  if (prehashed) {
    // The prehashed form signs an unkeyed BLAKE2b digest of the full data at the library's maximum
    // length of 64 bytes.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    content_ok = crypto_sign_verify_detached(content_signature, digest.data(), digest.size(),
                                             key.key.data());
  } else {
    content_ok =
        crypto_sign_verify_detached(content_signature, data.data(), data.size(), key.key.data());
  }
  if (content_ok != 0) return fail("signature does not match the downloaded content");

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return fail("invalid minisign signature: bad global signature");
  // The global signature covers the 64 content-signature bytes followed by the trusted comment
  // text after its prefix, so editing the comment breaks it.
  std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  std::vector<std::uint8_t> signed_part(content_signature, content_signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return fail("signature's trusted comment has been tampered with");
  }
  return {};
}

}  // namespace vorla::host
