/*
 * Hashes and verifies passwords with libsodium's memory-hard crypto_pwhash at the interactive
 * limits, and makes session tokens from random bytes, storing them only as hex digests. Every hash
 * and every verification holds one of four slots from a semaphore shared by all threads, taken on
 * entry and released on return. initialise() must succeed before any other function here is
 * called.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <array>
#include <semaphore>

namespace task_service::crypto {
namespace {

constexpr std::size_t kTokenBytes = 32;

// Each hash takes the interactive memory limit (64 MiB); a burst of log-ins
// must not multiply that by the number of server threads.
std::counting_semaphore<4>& hashing_slots() {
  // A function-local static is built once, on first use, and shared by every thread. A fifth
  // concurrent hash or verify blocks in acquire() until a slot is released.
  static std::counting_semaphore<4> slots(4);
  return slots;
}

struct HashingSlot {
  HashingSlot() { hashing_slots().acquire(); }
  ~HashingSlot() { hashing_slots().release(); }
  HashingSlot(const HashingSlot&) = delete;
  HashingSlot& operator=(const HashingSlot&) = delete;
};

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes two digits per byte plus a terminating NUL, so the buffer is one byte
  // longer. pop_back drops the NUL: 32 bytes give 65 characters, then 64.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

}  // namespace

vorla::Result<void> initialise() {
  if (sodium_init() < 0) return vorla::fail("libsodium could not be initialised");
  return {};
}

vorla::Result<std::string> hash_password(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  HashingSlot slot;
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return vorla::fail("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  // crypto_pwhash_str_verify wants a NUL-terminated string of bounded size.
  if (stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  // The array is zero-filled and the size check above leaves at least one byte unused, so the copy
  // is always NUL-terminated.
  stored_hash.copy(hash.data(), stored_hash.size());
  HashingSlot slot;
  return crypto_pwhash_str_verify(hash.data(), password.data(), password.size()) == 0;
}

std::string new_session_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string token = to_hex(bytes.data(), bytes.size());
  // The raw random bytes are wiped once their hex form exists.
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

bool looks_like_session_token(std::string_view token) {
  // Only exactly 64 lower-case hex digits pass, the form new_session_token makes. Upper-case
  // digits are rejected.
  if (token.size() != kTokenBytes * 2) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string token_digest(std::string_view token) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  // The hash is unkeyed (no key, length 0), so the same token always yields the same digest. That
  // is what lets a lookup by digest find it.
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return to_hex(digest.data(), digest.size());
}

}  // namespace task_service::crypto
